#pragma once
// Providers load the resources of locations for the resource manager. The manager finds a provider
// by the location's provider id, calls Provide with a handle, and the provider completes the handle
// (at once or later, inside the frame) with its result. Bundle providers hand back an
// IAssetBundleResource; the manager opens the bundle through it when an asset needs it.
//
// Main thread only.

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "engine/catalog/AsyncOperation.h"
#include "engine/catalog/ResourceLocation.h"

namespace Engine {

class AssetBundle;
class ResourceManager;

// Receives the frame's unscaled delta time while registered with the resource manager.
class IUpdateReceiver {
public:
    virtual ~IUpdateReceiver() = default;
    virtual void Update(float unscaledDeltaTime) = 0;
};

// What a bundle provider hands back: the means to reach the bundle.
class IAssetBundleResource {
public:
    virtual ~IAssetBundleResource() = default;
    // The opened bundle, or null when it cannot be opened.
    virtual std::shared_ptr<AssetBundle> GetAssetBundle() = 0;
};

// The provider's side of one request.
class ProvideHandle {
public:
    ProvideHandle() = default;
    ProvideHandle(std::shared_ptr<AsyncOperation> operation, ResourceLocationPtr location,
                  ResourceManager* manager)
        : operation(std::move(operation)), location(std::move(location)), manager(manager) {}

    [[nodiscard]] const ResourceLocationPtr& Location() const noexcept { return location; }
    // Keeps the provider's worker alive until the request completes (the handle itself holds the
    // request weakly, so a worker that keeps its handle makes no cycle).
    void SetKeepAlive(std::shared_ptr<void> worker) const {
        if (auto op = operation.lock()) op->keepAlive = std::move(worker);
    }
    [[nodiscard]] Engine::ResourceManager* ResourceManager() const noexcept { return manager; }
    [[nodiscard]] bool IsValid() const noexcept { return !operation.expired(); }
    // Completes the request once; later calls are ignored.
    void Complete(std::any result, bool succeeded, std::string error = {}) const {
        if (auto op = operation.lock()) op->Complete(std::move(result), succeeded, std::move(error));
    }
    void SetProgressCallback(std::function<float()> callback) const {
        if (auto op = operation.lock()) op->percentHook = std::move(callback);
    }
    void SetDownloadProgressCallbacks(std::function<DownloadStatus()> callback) const {
        if (auto op = operation.lock()) op->downloadStatusHook = std::move(callback);
    }
    void SetWaitForCompletionCallback(std::function<bool()> callback) const {
        if (auto op = operation.lock()) op->waitHook = std::move(callback);
    }
    [[nodiscard]] std::shared_ptr<AsyncOperation> Operation() const noexcept { return operation.lock(); }

private:
    std::weak_ptr<AsyncOperation> operation;
    ResourceLocationPtr location;
    Engine::ResourceManager* manager = nullptr;
};

class IResourceProvider {
public:
    virtual ~IResourceProvider() = default;
    // Called once, when the manager first uses the provider. `data` is the catalog's provider data.
    virtual bool Initialize(const std::string& id, const std::string& data) {
        providerId = id;
        static_cast<void>(data);
        return true;
    }
    virtual void Provide(const ProvideHandle& handle) = 0;
    // Gives back a result that Provide produced (the manager's reference count reached 0).
    virtual void Release(const ResourceLocationPtr& location, const std::any& asset) = 0;
    [[nodiscard]] const std::string& ProviderId() const noexcept { return providerId; }

private:
    std::string providerId;
};

// Base of bundle providers: a result of IAssetBundleResource type.
class AssetBundleProvider : public IResourceProvider {
public:
    [[nodiscard]] virtual const char* GetDefaultType(const ResourceLocationPtr&) const {
        return "IAssetBundleResource";
    }
};

}  // namespace Engine
