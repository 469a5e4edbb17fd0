#pragma once
// Resources compiled into the host, by name: "LoadingText" (the loading screen's texts, a JSON
// document indexed by language, then by string number) and "BMConfig" (the base module's runtime
// configuration, a JSON object). The host may add its own at start-up. Main thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class Resources {
public:
    Resources() = delete;

    // The text of the resource, or nothing when no resource has that name.
    static std::optional<std::string_view> Load(std::string_view name);
    // Load, or an error naming the resource and the names there are.
    static std::string_view LoadOrError(std::string_view name, std::string& error);
    // Adds a resource, or replaces one of the same name. `text` is copied.
    static void Add(std::string name, std::string text);
    // Every name, sorted.
    static std::vector<std::string> Names();
};

}  // namespace Engine
