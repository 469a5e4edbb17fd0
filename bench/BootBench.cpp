// The boot of `tessel demo`, first start (nothing on the device) and cached start (everything on the
// device), at 60 and at 1000 frames a second, against the demo content served on 127.0.0.1. Each boot
// runs the real client host as a child process with --trace and is read back from its trace.
//
// Printed per boot: the time from the start of the start sequence to the loading screen closing, the
// frames in that window, how each was classified, and the lost frames with what was running in them.
//
// How a frame of that window is classified (its reason is taken in this order):
//   prescribed  the boot asked for it: a next-frame wait of the start sequence or of the code loader
//               was parked in the frame before (the trace's "frame-wait" instants);
//   network     a web request over HTTP(S) was in flight when the frame began: the boot polls its
//               reply once per frame. A request for an address already answered earlier in the same
//               boot does not count: that reply was already in memory;
//   lost        anything else: the boot waited a frame although nothing was left to wait for (a local
//               or cached operation not done when first looked at). Target: none.
// A boot's baseline is the frames it needs (prescribed + network); the ratio printed is all frames of
// the window over that baseline (1.00 when nothing is lost).
//
//   BootBench [--runs N]      N boots of each kind (default 1); the figures are of the fastest

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Frame {
    int64_t number = 0;
    int64_t startUs = 0;
    int64_t endUs = 0;
};

struct Request {
    std::string url;
    int64_t beginUs = 0;
    std::optional<int64_t> endUs;
    bool succeeded = false;
};

struct BootFigures {
    double bootMs = 0;
    int frames = 0;
    int prescribed = 0;
    int network = 0;
    int lost = 0;
    std::vector<std::string> lostFrames;
    [[nodiscard]] double Ratio() const {
        const int needed = prescribed + network;
        return needed > 0 ? double(frames) / double(needed) : 0.0;
    }
};

json ReadTrace(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("no trace at " + path.string());
    return json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()))
        .at("traceEvents");
}

// What was recorded between two times, for the report of a lost frame.
std::string Activity(const json& events, int64_t fromUs, int64_t toUs) {
    std::vector<std::string> names;
    for (const auto& event : events) {
        const int64_t ts = event.at("ts");
        if (ts < fromUs || ts > toUs || event.at("name") == "Frame") continue;
        std::string name = event.at("ph").get<std::string>() + " " + event.at("name").get<std::string>();
        if (names.empty() || names.back() != name) names.push_back(name);
        if (names.size() == 6) break;
    }
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "nothing recorded" : text;
}

BootFigures Classify(const json& events) {
    std::optional<int64_t> startUs, closeUs;
    std::vector<Frame> frames;
    std::vector<int64_t> waits;
    std::map<std::string, Request> requests;  // by async id
    for (const auto& event : events) {
        const std::string name = event.at("name");
        const std::string phase = event.at("ph");
        const std::string category = event.at("cat");
        const int64_t ts = event.at("ts");
        if (name == "Start sequence" && phase == "b" && !startUs) startUs = ts;
        if (name == "Loading screen closed" && !closeUs) closeUs = ts;
        if (name == "Frame")
            frames.push_back({event.at("args").at("frame"), ts, ts + event.at("dur").get<int64_t>()});
        if (category == "frame-wait") waits.push_back(ts);
        if (category == "web" && phase == "b") {
            requests[event.at("id")] = {event.at("args").value("detail", ""), ts, std::nullopt, false};
        } else if (category == "web" && phase == "e") {
            auto it = requests.find(event.at("id"));
            if (it == requests.end()) continue;
            it->second.endUs = ts;
            it->second.succeeded =
                event.contains("args") && event.at("args").value("outcome", "") == "Success";
        }
    }
    if (!startUs || !closeUs) throw std::runtime_error("the trace holds no whole boot");
    std::sort(frames.begin(), frames.end(),
              [](const Frame& a, const Frame& b) { return a.startUs < b.startUs; });

    // A request explains frames only if its address had no successful answer before it began.
    std::vector<Request> explaining;
    for (const auto& [id, request] : requests) {
        if (!request.url.starts_with("http://") && !request.url.starts_with("https://")) continue;
        const bool repeat = std::any_of(requests.begin(), requests.end(), [&](const auto& other) {
            return other.second.url == request.url && other.second.succeeded && other.second.endUs &&
                   *other.second.endUs <= request.beginUs;
        });
        if (!repeat) explaining.push_back(request);
    }

    BootFigures figures;
    figures.bootMs = double(*closeUs - *startUs) / 1000.0;
    const Frame* previous = nullptr;
    for (const Frame& frame : frames) {
        if (frame.endUs < *startUs) {
            previous = &frame;
            continue;
        }
        if (frame.startUs > *closeUs) break;
        ++figures.frames;
        const bool prescribed = previous && std::any_of(waits.begin(), waits.end(), [&](int64_t w) {
                                    return w >= previous->startUs && w < frame.startUs;
                                });
        const bool network = std::any_of(explaining.begin(), explaining.end(), [&](const Request& r) {
            return r.beginUs < frame.startUs && (!r.endUs || *r.endUs >= frame.startUs);
        });
        if (prescribed) {
            ++figures.prescribed;
        } else if (network) {
            ++figures.network;
        } else {
            ++figures.lost;
            figures.lostFrames.push_back(
                fmt::format("frame {} at {:.1f} ms; the frame before ran: {}", frame.number,
                            double(frame.startUs - *startUs) / 1000.0,
                            previous ? Activity(events, previous->startUs, frame.startUs) : "nothing"));
        }
        previous = &frame;
    }
    return figures;
}

// Runs `tessel --data-dir <data> demo --fps <fps> --trace <trace>` and waits for it.
void RunDemo(const fs::path& data, int fps, const fs::path& trace, const fs::path& log) {
    std::vector<std::string> args{TESSEL_HOST_PATH, "--data-dir",        data.string(), "demo",
                                  "--fps",          std::to_string(fps), "--trace",     trace.string()};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error(fmt::format("cannot start {}: {}", args[0], std::strerror(spawned)));
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(fmt::format("tessel demo at {} fps failed; see {}", fps, log.string()));
}

void Print(const char* kind, int fps, const BootFigures& f) {
    std::printf("%-12s %5d fps  %8.1f ms  %4d frames  %4d prescribed  %4d network  %3d lost  %5.2fx\n", kind,
                fps, f.bootMs, f.frames, f.prescribed, f.network, f.lost, f.Ratio());
    for (const auto& line : f.lostFrames)
        std::printf("    lost: %s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    char pattern[] = "/tmp/tessel-bootbench-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path log = work / "demo.log";
    std::printf(
        "boot of tessel demo: from the start sequence to the loading screen closing (fastest of %d)\n", runs);
    std::printf("%-12s %9s  %11s  %11s  %15s  %12s  %8s  %s\n", "start", "rate", "time", "frames", "", "", "",
                "frames / needed");
    int lostTotal = 0;
    try {
        for (int fps : {60, 1000}) {
            std::optional<BootFigures> first, cached;
            for (int run = 0; run < runs; ++run) {
                const fs::path data = work / fmt::format("data-{}-{}", fps, run);
                const fs::path trace = work / "trace.json";
                RunDemo(data, fps, trace, log);
                BootFigures one = Classify(ReadTrace(trace));
                if (!first || one.bootMs < first->bootMs) first = one;
                RunDemo(data, fps, trace, log);
                BootFigures two = Classify(ReadTrace(trace));
                if (!cached || two.bootMs < cached->bootMs) cached = two;
            }
            Print("first start", fps, *first);
            Print("cached start", fps, *cached);
            lostTotal += first->lost + cached->lost;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "BootBench: %s\n", e.what());
        return 1;
    }
    std::printf("lost frames in all: %d (target: 0)\n", lostTotal);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
