// Links every object of the driver layer without the core above it: see
// fiscore/CMakeLists.txt. Running it does nothing; that it links is the check.
int main() { return 0; }
