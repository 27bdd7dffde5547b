// The cost of one request end to end, as a host pays it, for every case in
// bench_host.cpp, against the floor of floor.h.
//
//   request_bench [--library PATH] [benchmark flags]   Google Benchmark run, then a
//                                                      summary: ns per request and
//                                                      the ratio to the floor
//   request_bench [--library PATH] --loop CASE N       serves CASE N times, nothing
//                                                      else (for callgrind)
//   request_bench --list                               the cases: name, request and
//                                                      reply characters, description
//
// Every case is served and checked once before anything is timed, so a
// driver that answers wrongly is never reported as fast.
#include "bench_host.h"
#include "floor.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char *FLOOR_NAME = "floor";

struct Options {
    std::string library = MAS_LIBRARY_PATH;
    bool list = false;
    std::string loopCase;
    long loopCount = -1;
    std::vector<char *> benchmarkArgs;
};

bool parse(int argc, char **argv, Options &options)
{
    options.benchmarkArgs.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--library" && i + 1 < argc) {
            options.library = argv[++i];
        } else if (arg == "--list") {
            options.list = true;
        } else if (arg == "--loop" && i + 2 < argc) {
            options.loopCase = argv[++i];
            char *end = nullptr;
            options.loopCount = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || options.loopCount < 0) {
                std::fprintf(stderr, "--loop: N must be a count, not %s\n", argv[i]);
                return false;
            }
        } else if (arg.rfind("--benchmark_", 0) == 0) {
            options.benchmarkArgs.push_back(argv[i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--library PATH] [--list | --loop CASE N | --benchmark_...]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

const BenchCase *findCase(const std::vector<BenchCase> &cases, const std::string &name)
{
    for (const BenchCase &c : cases) {
        if (name == c.name)
            return &c;
    }
    return nullptr;
}

// A sink the compiler must write, so that no served result is dropped.
volatile int sink;

int runLoop(BenchHost &host, const std::vector<BenchCase> &cases, const Options &options)
{
    if (options.loopCase == FLOOR_NAME) {
        Floor floor;
        const QByteArray request = Floor::request();
        for (long n = 0; n < options.loopCount; ++n)
            sink = floor.serve(request);
        return 0;
    }
    const BenchCase *benchCase = findCase(cases, options.loopCase);
    if (benchCase == nullptr) {
        std::fprintf(stderr, "no case %s (--list shows them)\n", options.loopCase.c_str());
        return 2;
    }
    const std::vector<QByteArray> &frames = benchCase->frames;
    size_t next = 0;
    for (long n = 0; n < options.loopCount; ++n) {
        sink = host.serve(frames[next]);
        next = next + 1 == frames.size() ? 0 : next + 1;
    }
    return 0;
}

void benchFloor(benchmark::State &state)
{
    Floor floor;
    const QByteArray request = Floor::request();
    for (auto _ : state)
        benchmark::DoNotOptimize(floor.serve(request));
    state.SetItemsProcessed(state.iterations());
}

void benchCase(benchmark::State &state, BenchHost *host, const BenchCase *benchCase)
{
    host->configure();
    const std::vector<QByteArray> &frames = benchCase->frames;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host->serve(frames[next]));
        next = next + 1 == frames.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// The usual console output, and the per-request CPU times kept for the
// summary: with repetitions, their median (the framework's own median when
// only aggregates are reported).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only for a terminal: a reporter of our own does not get the
    // framework's --benchmark_color handling.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            const std::string &name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration)
                times_[name].push_back(run.GetAdjustedCPUTime());
            else if (run.aggregate_name == "median")
                medians_[name] = run.GetAdjustedCPUTime();
        }
    }

    // Nanoseconds per request, or a negative value when the case did not run.
    double nanoseconds(const std::string &name) const
    {
        const auto median = medians_.find(name);
        if (median != medians_.end())
            return median->second;
        const auto found = times_.find(name);
        if (found == times_.end() || found->second.empty())
            return -1;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

void printSummary(const SummaryReporter &reporter, const std::vector<BenchCase> &cases)
{
    const double floor = reporter.nanoseconds(FLOOR_NAME);
    std::cout.flush();  // the framework's report goes through std::cout
    std::printf("\nper request, %u cores (CPU time; the median of repetitions)\n",
                std::thread::hardware_concurrency());
    std::printf("%-28s %8s %6s %12s %8s\n", "case", "request", "reply", "ns/request", "x floor");
    const auto row = [&](const char *name, int request, int reply) {
        const double ns = reporter.nanoseconds(name);
        if (ns < 0)
            return;
        if (floor > 0)
            std::printf("%-28s %8d %6d %12.1f %8.2f\n", name, request, reply, ns, ns / floor);
        else
            std::printf("%-28s %8d %6d %12.1f %8s\n", name, request, reply, ns, "-");
    };
    row(FLOOR_NAME, Floor::request().size(), 19);
    for (const BenchCase &c : cases)
        row(c.name, c.frames.front().size(), c.expectedReplyLength);
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return 2;
    const std::vector<BenchCase> cases = benchCases();
    if (options.list) {
        // name, request and reply characters, what it is
        std::printf("%-28s %4d %4d  %s\n", FLOOR_NAME, Floor::request().size(), 19,
                    "the work the host interface imposes (floor.h)");
        for (const BenchCase &c : cases)
            std::printf("%-28s %4d %4d  %s\n", c.name, c.frames.front().size(),
                        c.expectedReplyLength, c.description);
        return 0;
    }

    BenchHost host(options.library);
    if (!host.ok()) {
        std::fprintf(stderr, "%s\n", host.error().c_str());
        return 1;
    }
    Floor floor;
    if (floor.serve(Floor::request()) != 19) {
        std::fprintf(stderr, "floor: the request is refused\n");
        return 1;
    }
    for (const BenchCase &c : cases) {
        const std::string fault = host.check(c);
        if (!fault.empty()) {
            std::fprintf(stderr, "%s\n", fault.c_str());
            return 1;
        }
    }
    if (options.loopCount >= 0)
        return runLoop(host, cases, options);

    int benchArgc = static_cast<int>(options.benchmarkArgs.size());
    benchmark::Initialize(&benchArgc, options.benchmarkArgs.data());
    benchmark::RegisterBenchmark(FLOOR_NAME, benchFloor)->Unit(benchmark::kNanosecond);
    for (const BenchCase &c : cases)
        benchmark::RegisterBenchmark(c.name, benchCase, &host, &c)->Unit(benchmark::kNanosecond);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter, cases);
    benchmark::Shutdown();
    return 0;
}
