#pragma once
// The loadable assets of the content system: an asset has a name; a text asset holds the bytes of a
// raw or text entry of a bundle (code modules, tables and texts are text assets); a scene asset holds
// its document. Handed out as std::shared_ptr; two loads of one asset share the object. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Engine {

class Asset {
public:
    static constexpr const char* TypeName = "Object";
    explicit Asset(std::string name) : name(std::move(name)) {}
    virtual ~Asset() = default;
    [[nodiscard]] const std::string& Name() const noexcept { return name; }
    // The catalog's resource type of the asset's class.
    [[nodiscard]] virtual const char* ResourceType() const { return TypeName; }

private:
    std::string name;
};

class TextAsset final : public Asset {
public:
    static constexpr const char* TypeName = "TextAsset";
    TextAsset(std::string name, std::vector<uint8_t> bytes)
        : Asset(std::move(name)), bytes(std::move(bytes)) {}
    [[nodiscard]] const std::vector<uint8_t>& Bytes() const noexcept { return bytes; }
    [[nodiscard]] std::string Text() const { return {bytes.begin(), bytes.end()}; }
    [[nodiscard]] const char* ResourceType() const override { return TypeName; }

private:
    std::vector<uint8_t> bytes;
};

// A scene as loaded from a bundle: its path, its document, and whether it is loaded. (The scene of
// objects that a loaded scene becomes at run time is engine/ui's Scene.)
class SceneAsset {
public:
    SceneAsset(std::string name, std::string path, std::string document)
        : name(std::move(name)), path(std::move(path)), document(std::move(document)) {}
    [[nodiscard]] const std::string& Name() const noexcept { return name; }
    [[nodiscard]] const std::string& Path() const noexcept { return path; }
    [[nodiscard]] const std::string& Document() const noexcept { return document; }
    [[nodiscard]] bool IsLoaded() const noexcept { return loaded; }
    void SetLoaded(bool value) noexcept { loaded = value; }

private:
    std::string name;
    std::string path;
    std::string document;
    bool loaded = true;
};

enum class LoadSceneMode { Single = 0, Additive = 1 };

// What a scene load yields.
struct SceneInstance {
    std::shared_ptr<Engine::SceneAsset> Scene;
    [[nodiscard]] bool IsValid() const noexcept { return Scene != nullptr; }
};

}  // namespace Engine
