/*
 * Keeps a copy of one language's entry from a JSON resource and reads strings out of it by
 * position. Init has to succeed before GetStr can; both use the same bounds-checked lookup and
 * turn its null result into an exception.
 */
#include "launcher/HotFixUpdateStrHelper.h"

#include <fmt/format.h>

#include <iterator>

#include "engine/resources/Resources.h"
#include "runtime/core/Exceptions.h"

namespace ET {

namespace {

// The member (or element) at `position`, in document order.
const nlohmann::ordered_json* At(const nlohmann::ordered_json& node, int32_t position) {
    // A null or scalar node also ends here, which is how GetStr before Init finds nothing.
    if (position < 0 || !(node.is_object() || node.is_array()) || size_t(position) >= node.size())
        return nullptr;
    // For an object this is the member's value, not its key. The pointer is into `node` and lasts
    // no longer.
    return &*std::next(node.begin(), position);
}

}  // namespace

HotFixUpdateStrHelper& HotFixUpdateStrHelper::Instance() {
    static HotFixUpdateStrHelper instance;
    return instance;
}

void HotFixUpdateStrHelper::Init(int32_t langueType) {
    std::string error;
    std::string_view text = Engine::Resources::LoadOrError("LoadingText", error);
    if (!error.empty()) throw InvalidOperationException(error);
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(text, nullptr, false);
    if (document.is_discarded())
        throw InvalidOperationException("the built-in resource \"LoadingText\" is not JSON");
    const nlohmann::ordered_json* entry = At(document, langueType);
    if (!entry)
        throw ArgumentOutOfRangeException(
            fmt::format("the built-in resource \"LoadingText\" has no language {0}", langueType));
    // Copied because `entry` points into the local document. A throw above leaves the earlier
    // language in place.
    JsonData = *entry;
}

std::string HotFixUpdateStrHelper::GetStr(int32_t type) const {
    const nlohmann::ordered_json* entry = At(JsonData, type);
    if (!entry || !entry->is_string())
        throw ArgumentOutOfRangeException(JsonData.is_null()
                                              ? std::string("HotFixUpdateStrHelper.GetStr before Init")
                                              : fmt::format("the loading texts have no string {0}", type));
    return entry->get<std::string>();
}

}  // namespace ET
