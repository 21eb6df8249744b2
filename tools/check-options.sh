#!/bin/sh
# Configures every combination of the switches of README's build-settings
# table (configure only, nothing is built) and checks that each one either
# configures or stops with the message that names the option it needs.
# One build folder per compiler is configured again for each combination,
# every switch given, so only its first run detects the compiler. The fuzz
# rows need clang-14; without it they are left out (and said so).
# Usage: tools/check-options.sh [WORK-DIR]   (default: a new temporary folder)
# Environment: CMAKE, the cmake to run (default: cmake from PATH).
set -eu
cd "$(dirname "$0")/.."
SOURCE=$(pwd)
CMAKE=${CMAKE:-cmake}
WORK=${1:-}
if [ -z "$WORK" ]; then
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
fi
# Each run starts from new build folders.
rm -rf "$WORK/gcc" "$WORK/clang" "$WORK/settings"
mkdir -p "$WORK"

NEEDS_TOOLS="TARNWICK_BUILD_TESTS=ON needs TARNWICK_BUILD_TOOLS=ON"
FUZZ_SANITIZE="TARNWICK_FUZZ=ON cannot be combined with TARNWICK_SANITIZE"
FUZZ_CLANG="TARNWICK_FUZZ=ON needs clang"

checked=0
refused=0
failed=0
# check COMPILER EXPECTED CMAKE-ARGUMENT...: EXPECTED is "ok" or the start
# of the message the configuration must stop with.
check() {
    compiler=$1 expected=$2
    shift 2
    dir="$WORK/$compiler"
    log="$WORK/last.log"
    if [ "$compiler" = clang ]; then
        set -- -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "$@"
    fi
    checked=$((checked + 1))
    if "$CMAKE" -S "$SOURCE" -B "$dir" "$@" >"$log" 2>&1; then
        result=ok
    else
        result=refused
    fi
    # The message may be wrapped over lines; compare it as one line.
    text=$(tr -s ' \n' '  ' <"$log")
    if [ "$expected" = ok ]; then
        [ $result = ok ] && return 0
    else
        case $result:$text in refused:*"$expected"*)
            refused=$((refused + 1))
            return 0 ;;
        esac
    fi
    failed=$((failed + 1))
    echo "FAILED ($compiler, expected: $expected, got: $result): $*"
    sed 's/^/    /' "$log" | tail -n 15
}

if command -v clang++-14 >/dev/null 2>&1; then
    fuzz_values="OFF ON"
else
    fuzz_values="OFF"
    echo "clang++-14 not found: the TARNWICK_FUZZ=ON rows are left out"
fi

for tools in ON OFF; do
for tests in default ON OFF; do
for sanitize in "" address,undefined thread; do
for fuzz in $fuzz_values; do
for bench in OFF ON; do
for strict in OFF ON; do
    # An unset TARNWICK_BUILD_TESTS follows TARNWICK_BUILD_TOOLS.
    if [ $tests = default ]; then
        tests_arg=-UTARNWICK_BUILD_TESTS
        effective_tests=$tools
    else
        tests_arg=-DTARNWICK_BUILD_TESTS=$tests
        effective_tests=$tests
    fi
    if [ "$effective_tests" = ON ] && [ $tools = OFF ]; then
        expected=$NEEDS_TOOLS
    elif [ $fuzz = ON ] && [ -n "$sanitize" ]; then
        expected=$FUZZ_SANITIZE
    else
        expected=ok
    fi
    compiler=gcc
    [ $fuzz = ON ] && compiler=clang
    check $compiler "$expected" -DTARNWICK_BUILD_TOOLS=$tools "$tests_arg" \
        -DTARNWICK_SANITIZE="$sanitize" -DTARNWICK_FUZZ=$fuzz -DTARNWICK_BENCH=$bench \
        -DTARNWICK_STRICT_WARNINGS=$strict -DTARNWICK_WERROR=$strict
done
done
done
done
done
done

# The fuzz targets with a compiler other than clang.
check gcc "$FUZZ_CLANG" -DTARNWICK_BUILD_TOOLS=ON -DTARNWICK_BUILD_TESTS=OFF \
    -DTARNWICK_SANITIZE= -DTARNWICK_FUZZ=ON -DTARNWICK_BENCH=OFF \
    -DTARNWICK_STRICT_WARNINGS=OFF -DTARNWICK_WERROR=OFF
# The build settings that are texts, in a fresh folder: the configuration
# stands on them alone.
check settings ok -DTARNWICK_UPDATE_HOST=update.example.net:8080 \
    -DTARNWICK_PROBE_HOST=probe.example.net -DTARNWICK_PROBE_PORT=8081

echo "$checked configurations checked ($refused refused with their message as they should be), $failed failed"
[ $failed -eq 0 ]
