// The work a lower layer lets run while it waits (a storage module that does
// not answer yet, a long print). The main cycle registers it at start-up, so
// the storage driver and the print layer never call up into the modules
// above them. Called on the main thread only; without a hook nothing runs.
#pragma once

using IdleHook = void (*)();

// Sets the hook (null: none). Start-up sets it before the first wait.
void Idle_SetHook(IdleHook hook);
// Runs the hook once, when there is one.
void Idle_Run();
