/*
 * One process-wide slot holds the activity that receives the client's host calls, and the logging
 * activity appends each call to a file as a JSON line. The file is opened anew for every call, so
 * no handle is kept between calls.
 */
#include "engine/device/HostActivity.h"

#include <nlohmann/json.hpp>

#include <fstream>

#include "engine/log/Debug.h"

namespace Engine {

namespace {

// Allocated once and not freed, so the slot stays usable while other static objects are destroyed
// at exit.
std::shared_ptr<HostActivity>& Slot() {
    static auto* slot = new std::shared_ptr<HostActivity>();
    return *slot;
}

}  // namespace

std::shared_ptr<HostActivity> HostActivity::Current() {
    return Slot();
}

std::shared_ptr<HostActivity> HostActivity::SetCurrent(std::shared_ptr<HostActivity> activity) {
    auto previous = std::move(Slot());
    Slot() = std::move(activity);
    return previous;
}

HostLogActivity::HostLogActivity(std::filesystem::path path) : path(std::move(path)) {}

void HostLogActivity::CallStatic(std::string_view method, const std::vector<std::string>& args) {
    nlohmann::json line{{"method", method}, {"args", args}};
    std::error_code error;
    // A bare file name has no parent folder, so there is nothing to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::app | std::ios::binary);
    // Texts that are not UTF-8 are written with replacement characters rather than refused.
    if (out) out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    if (!out || !out.flush()) {
        // The flag is not reset by a later successful write, so each object warns at most once.
        if (!reported)
            Debug::LogWarning("host log " + path.string() + " cannot be written; host calls are lost");
        reported = true;
    }
}

}  // namespace Engine
