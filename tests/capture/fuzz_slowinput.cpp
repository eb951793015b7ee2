// A libFuzzer target that stands in for a parser on a busy machine, to check how fuzzrun.sh
// judges what a run reports (see fuzzrules.sh). On an input that starts with "slow in run" it
// outlasts the run's per-input limit only when the process ran another input before, as it does
// in a run (libFuzzer starts with an empty input); run alone, on that input only, it is quick. An
// input that starts with "slow" otherwise is always slow, and one that starts with "crash" crashes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int inputsBefore = 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool slowInRun = input.substr(0, 11) == "slow in run";
    if (input.substr(0, 5) == "crash")
        __builtin_trap();
    // The slowness itself is what this target is about: it stands for a slow parse, one that
    // outlasts any per-input limit, so that libFuzzer always ends it.
    if ((slowInRun && inputsBefore > 0) || (!slowInRun && input.substr(0, 4) == "slow"))
        std::this_thread::sleep_for(std::chrono::seconds(60));
    ++inputsBefore;
    return 0;
}
