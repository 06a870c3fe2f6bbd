#!/usr/bin/env bash
# Builds every program and library for the board (Debian's armel port:
# ARMv5TE, soft float, 32-bit) and runs the unit tests under qemu-arm.
# Installs only what is missing: the cross compiler, qemu-user and, unpacked
# into build-armel/sysroot, the armel libraries the code links.
#   bash scripts/cross.sh            every program, library and unit test
#   CROSS_SUBSET=board bash scripts/cross.sh   only what runs on the board:
#       the programs and libraries of the register with their unit tests,
#       not the simulators' tests nor the end-to-end flows (CI's 2 cores)
#   CROSS_TESTS=REGEX bash scripts/cross.sh   only the unit tests matching REGEX
#   CROSS_STEP=build or CROSS_STEP=test bash scripts/cross.sh   only the build
#       or only the unit tests of an earlier build (CI builds beside its flows)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$ROOT/build-armel
SYSROOT=$BUILD/sysroot
CACHE=${REGISTER_ARMEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/register-armel}
jobs=$(nproc 2>/dev/null || echo 2)
stage() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; STAGE_START=$(date +%s); }
done_stage() { echo "--- took $(( $(date +%s) - STAGE_START )) s"; }
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

step=${CROSS_STEP:-all}
case $step in all|build|test) ;; *) echo "CROSS_STEP: all, build or test" >&2; exit 2 ;; esac
if [ "$step" != test ]; then
stage "cross toolchain and emulator"
bash scripts/deps.sh
HOST_PKGS=(crossbuild-essential-armel qemu-user)
missing=()
for p in "${HOST_PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
updated=0
if ! dpkg --print-foreign-architectures | grep -qx armel; then
  echo "adding the armel architecture to apt"
  $SUDO dpkg --add-architecture armel
  $SUDO apt-get update -qq
  updated=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  [ $updated -eq 1 ] || $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
done_stage

# The armel libraries are unpacked rather than installed: Debian's security
# archive no longer carries armel, so installing them next to this machine's
# updated amd64 libraries (same names, other versions) would conflict.
stage "armel libraries (build-armel/sysroot)"
LIB_PKGS=(libsqlite3-dev libsqlite3-0 libssl-dev libssl3 libpng-dev libpng16-16
  zlib1g-dev zlib1g libqrcodegen-dev libqrcodegen1 libbluetooth-dev libbluetooth3
  libboost-regex-dev libboost-regex1.74-dev libboost-regex1.74.0 libboost1.74-dev
  libicu-dev libicu72 libgtest-dev libgmock-dev
  libpugixml-dev libpugixml1v5 libcurl4-openssl-dev libcurl4
  libbenchmark-dev libbenchmark1debian libiniparser-dev libiniparser1
  # the bank terminal library's serial port, INI and JSON libraries
  libcxx-serial-dev libcxx-serial1 libinih-dev libinih1 libinireader0 libjsonparser-dev libjsonparser1.1
  # what libcurl4 needs at link and run time
  libbrotli1 libgssapi-krb5-2 libkrb5-3 libk5crypto3 libcom-err2 libkrb5support0
  libkeyutils1 libidn2-0 libunistring2 libldap-2.5-0 libsasl2-2 libsasl2-modules-db
  libdb5.3 libnghttp2-14 libpsl5 librtmp1 libgnutls30 libp11-kit0 libffi8
  libtasn1-6 libnettle8 libhogweed6 libgmp10 libssh2-1 libzstd1)
# Header-only packages of architecture "all", unpacked the same way.
ALL_PKGS=(nlohmann-json3-dev)
is_all() { [[ " ${ALL_PKGS[*]} " == *" $1 "* ]]; }
# One "package=version" line each, the versions apt would take now.
versions() {
  { apt-cache show --no-all-versions "${LIB_PKGS[@]/%/:armel}"
    apt-cache show --no-all-versions "${ALL_PKGS[@]}"; } 2>/dev/null |
    awk '/^Package: /{p=$2} /^Version: /{print p "=" $2}' | sort
}
want=$(versions)
if [ "$(wc -l <<<"$want")" -ne $(( ${#LIB_PKGS[@]} + ${#ALL_PKGS[@]} )) ]; then
  $SUDO apt-get update -qq
  want=$(versions)
fi
if [ "$(cat "$SYSROOT/.packages" 2>/dev/null)" != "$want" ]; then
  mkdir -p "$CACHE"
  rm -rf "$SYSROOT"
  mkdir -p "$SYSROOT"
  fetch=()
  deb_of() { local a=armel; is_all "$1" && a=all; echo "$CACHE/${1}_${2//:/%3a}_$a.deb"; }
  while IFS='=' read -r p v; do
    if is_all "$p"; then q="$p=$v"; else q="$p:armel=$v"; fi
    [ -e "$(deb_of "$p" "$v")" ] || fetch+=("$q")
  done <<<"$want"
  if [ ${#fetch[@]} -gt 0 ]; then
    echo "downloading ${#fetch[@]} packages into $CACHE"
    (cd "$CACHE" && apt-get download -qq -o APT::Sandbox::User=root "${fetch[@]}")
  fi
  while IFS='=' read -r p v; do
    dpkg-deb -x "$(deb_of "$p" "$v")" "$SYSROOT"
  done <<<"$want"
  # The C library is the cross compiler's; only its character set
  # modules (iconv: CP866, CP1251) come from Debian's armel C library.
  v=$(apt-cache show --no-all-versions libc6:armel | sed -n 's/^Version: //p' | head -n 1)
  deb="$CACHE/libc6_${v//:/%3a}_armel.deb"
  [ -e "$deb" ] || (cd "$CACHE" && apt-get download -qq -o APT::Sandbox::User=root "libc6:armel=$v")
  rm -rf "$BUILD/libc6" && dpkg-deb -x "$deb" "$BUILD/libc6"
  mv "$BUILD/libc6/usr/lib/arm-linux-gnueabi/gconv" "$SYSROOT/gconv" && rm -rf "$BUILD/libc6"
  # Links that point at absolute paths would lead out of the sysroot.
  find "$SYSROOT" -type l | while read -r l; do
    t=$(readlink "$l")
    case $t in /*) ln -sfn "$SYSROOT$t" "$l" ;; esac
  done
  printf '%s\n' "$want" >"$SYSROOT/.packages"
fi
echo "$(wc -l <<<"$want") packages in $SYSROOT"
done_stage

# The drawing layer's fonts are rasterised at build time by a program of
# this machine.
stage "font rasteriser for this machine"
cmake -S . -B "$BUILD/host" -DCMAKE_BUILD_TYPE=Release -DREGISTER_DEBUG_INFO=OFF >/dev/null
cmake --build "$BUILD/host" -j"$jobs" --target gfxfontgen
done_stage

stage "cross build"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREGISTER_DEBUG_INFO="${CROSS_DEBUG_INFO:-ON}" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/armel.cmake" -DGFX_FONTGEN_HOST="$BUILD/host/bin/gfxfontgen" >/dev/null
targets=()
if [ "${CROSS_SUBSET:-}" = board ]; then
  targets=(--target fiscore Varno fcctl fcday fcbench fnsim printsim ofdsim dispsim
    fiscore_tests main_tests fnlink_tests heatprint_tests buyerdisp_tests buyerdisp_so_tests
    wlanctl_tests wlanctl_jump_tests btlink_tests platform_tests pngmono_tests gfx_tests dispgfx_tests
    dispgfx_text_tests dispgfx_gallery cardlink cardlink2 cardlink_tests bankterm bankterm_tests)
fi
cmake --build "$BUILD" -j"$jobs" "${targets[@]}"
file "$BUILD/bin/fiscore"
done_stage
fi
[ "$step" != build ] || exit 0

# Tests that cannot run under user-mode emulation (a test name pattern and
# the reason); every other unit test runs. An emulated program can start
# programs of this machine (the shell, the stand-in tools) but not another
# ARM program unless the kernel hands ARM programs to qemu (binfmt_misc).
binfmt=0
[ -e /proc/sys/fs/binfmt_misc/qemu-arm ] && binfmt=1
NOT_EMULATED=(
  "^ConvertShell\.ArgumentVectorStatusAndFailures\$:qemu-user runs posix_spawn as fork and exec, so a program that does not exist shows as exit status 127 instead of a failed start"
)
if [ $binfmt -eq 0 ]; then
  NOT_EMULATED+=(
    "^OfdLink\.(MessageReaches|SilentServer|AnswerSplit|AnswerShorter|RefusedConnection|NewAddress|WithoutItsMessageSource|WithNothingToSend):start the ARM program ofdsim"
    "^(FnProgram|FnProgramRoot)\.:start the ARM program fnsim"
    "^(DocumentsProgram\.|PtySim\.Program):start the ARM program printsim"
    "^OfdProgram\.:start the ARM program ofdsim"
    "^PtyDisplay\.Program:start the ARM program dispsim"
    "^VarnoOptions\.:start the ARM program Varno"
    "^(CabsimTest|CloudRequestsTest|CloudReceiptTest|CloudSearchTest|CloudImageTest|CloudPollReportsTest|CloudUpdateTest|CloudRegistrationTest)\.:start the ARM program cabsim"
    "^Fbshot\.:start the ARM programs fbshot and gfxgallery"
    "^(FbDriver\.AFileStandsIn|StatusBar\.ABarWithTextClock):start the ARM program fbshot"
    "^ScreenGolden\.:start the ARM program fbshot"
    "^(MenuDiscountsTest|MenuVatTest)\.GoldenPicture:start the ARM program fbshot"
    "^MenuPositionTest\.(CodeEntryScreenPicture|MultiplyModeTakesNoScannedCodeAndItsPicture):start the ARM program fbshot"
    "^(BuyerTest|SaleMarksTest|AgentsTest|WeightsTest)\.GoldenPicture:start the ARM program fbshot"
    "^(LcdTest|MenuEntryTest|MenuChoiceTest|MenuMoneyTest|MenuPaymentTest|MenuStatusTest|MenuDispatchTest|MenuCycleTest)\.(GoldenPicture|KeyTestScreenStopsTheLoaderAndMatchesItsGoldenPictures|QrScreenShowsTheEncodedSymbol):start the ARM program fbshot"
    "^FreePriceTest\.NoticeWaitsForAKeyWhileTheModeIsOn:start the ARM program fbshot"
    "^PaperOutTest\.NoPaperBitAsksForPaperUntilTheCancelKey\$:start the ARM program fbshot"
    "^PaperWatchdogTest\.AClosingThatLastsBeyondTenSecondsAsksForPaperAndTheLoaderComesBack:start the ARM program fbshot"
    "^(MenuPeripheryTest\.(ListShowsDiscountsAndAnEmptyTableSaysSo|GoldenPictureOfTheDeleteQuestion|NameAndDiscountEntriesShowTheirStepsAndPicture)|MenuDateTest\.GoldenPictureOfTheDateSet|MenuRouteTest\.GoldenPictureOfTheNoRoutesWarning)\$:start the ARM program fbshot"
    "^MenuPeripheryTest\.ABenefitStoreThatIsNotADatabaseEndsTheItemsAsCancelled\$:the death test starts its own ARM test program again"
    "^KeypadTest\.Keypress(DrivesTheKeypad|RefusesBadArguments):start the ARM program keypress"
    "^(FbDriver|Ugfx|ProgressBar)DeathTest\.:the death tests start their own ARM test program again"
    "^dispgfx_gallery\$:starts the ARM program fbshot for each picture"
    "^WholeRegister\.:runs scripts/run.sh, which starts the ARM programs Varno, fiscore, the simulators, vtclient and fbshot"
  )
fi
stage "unit tests under qemu-arm"
exclude=""
echo "not run under emulation$([ $binfmt -eq 0 ] && echo ", this machine hands no ARM program to qemu"):"
for e in "${NOT_EMULATED[@]}"; do
  echo "  ${e%%:*}  (${e#*:})"
  exclude+="${exclude:+|}${e%%:*}"
done
# Each test program runs whole, in shards side by side: an emulated process
# start costs about as much as a short test, and there are 2,500 tests.
python3 scripts/unit_programs.py --build "$BUILD" --label unit --jobs "$((jobs * 2))" --timeout 600 \
  --exclude "$exclude" ${CROSS_TESTS:+--tests "$CROSS_TESTS"}
done_stage
