/*
 * Serves texts by name from one process-wide map, which is seeded with the compiled-in texts on
 * first use, whichever method comes first. Lookups hand out views into the map's own strings, and
 * a failed lookup can list the map's keys in its error.
 */
#include "engine/resources/Resources.h"

#include <map>

#include "engine/resources/BuiltinResources.h"

namespace Engine {

namespace {

std::map<std::string, std::string, std::less<>>& Table() {
    static auto* table = [] {
        auto* made = new std::map<std::string, std::string, std::less<>>();
        (*made)["LoadingText"] = std::string(BuiltinResources::LoadingText);
        (*made)["BMConfig"] = std::string(BuiltinResources::BMConfig);
        return made;
    }();
    return *table;
}

}  // namespace

std::optional<std::string_view> Resources::Load(std::string_view name) {
    auto found = Table().find(name);
    if (found == Table().end()) return std::nullopt;
    // Adding other names leaves this view valid, since map nodes do not move; replacing the text
    // under this name ends it.
    return std::string_view(found->second);
}

std::string_view Resources::LoadOrError(std::string_view name, std::string& error) {
    if (auto text = Load(name)) return *text;
    std::string names;
    for (const std::string& known : Names())
        names += (names.empty() ? "" : ", ") + known;
    error = "no built-in resource named \"" + std::string(name) + "\" (there are: " + names + ")";
    return {};
}

void Resources::Add(std::string name, std::string text) {
    Table()[std::move(name)] = std::move(text);
}

std::vector<std::string> Resources::Names() {
    std::vector<std::string> names;
    for (const auto& [name, text] : Table())
        names.push_back(name);
    return names;
}

}  // namespace Engine
