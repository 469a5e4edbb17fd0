#pragma once
// The one door through which the client loads and releases assets and scenes by catalog key, and
// the entry of the content update flow (UpdateAddressablesAllAssets).
//
// It caches every loaded object by the name it was requested by (ResMap; a failed load caches null
// until ReleaseRes), lets a second asynchronous request for a name wait for the first (LoadingMap),
// and keeps the scenes it loaded (LoadedSceneMap, LoadingSceneMap). The waits are polled once per
// frame at the update step (Engine::WaitUntil); an engine operation is awaited the same way
// (AwaitOperation). The synchronous Load, LoadScene and HasAssets block on the operation, which
// drives the web requests itself (bounded by their time-outs).
//
// Static state; main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "content/UpdateStatusCode.h"
#include "engine/catalog/Asset.h"
#include "engine/catalog/AsyncOperation.h"
#include "engine/catalog/ResourceLocation.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/loop/WhenAll.h"
#include "runtime/task/ETTask.h"

namespace Lark {

using UpdateCallback =
    std::function<void(Engine::AsyncOperationStatus, float, const std::string&, UpdateStatusCode)>;

class LarkAddressableManager {
public:
    LarkAddressableManager() = delete;

    static inline std::map<std::string, std::shared_ptr<Engine::Asset>> ResMap;
    static inline std::map<std::string, bool> LoadingMap;
    static inline std::map<std::string, Engine::SceneInstance> LoadedSceneMap;
    static inline std::map<std::string, bool> LoadingSceneMap;
    static inline bool BeOtherDebug = true;

    template <class T>
    static std::shared_ptr<T> Load(const std::string& resName) {
        return std::dynamic_pointer_cast<T>(LoadObject(resName, T::TypeName));
    }
    template <class T>
    static ET::ETTask<std::shared_ptr<T>> LoadAsync(std::string resName) {
        std::shared_ptr<Engine::Asset> asset = co_await LoadObjectAsync(resName, T::TypeName);
        co_return std::dynamic_pointer_cast<T>(asset);
    }
    template <class T>
    static ET::ETTask<std::vector<std::shared_ptr<T>>> loadAssetsAsync(std::vector<std::string> resNames) {
        std::vector<std::shared_ptr<Engine::Asset>> assets = co_await LoadObjectsAsync(resNames, T::TypeName);
        std::vector<std::shared_ptr<T>> typed;
        typed.reserve(assets.size());
        for (auto& asset : assets)
            typed.push_back(std::dynamic_pointer_cast<T>(asset));
        co_return typed;
    }
    template <class T>
    static ET::ETTask<std::vector<std::shared_ptr<T>>> LoadAssetsAsyncByGroup(std::string groupNameOrLabel) {
        std::vector<std::string> keys = co_await PrimaryKeysOf(groupNameOrLabel, T::TypeName);
        co_return co_await loadAssetsAsync<T>(std::move(keys));
    }

    // Why the load cached under `resName` yielded null (the catalog system's error), or empty when
    // it did not fail. The failed load stays cached as null, as always; this only keeps its reason
    // for whoever has to say why something is missing. Forgotten with the entry by ReleaseRes.
    [[nodiscard]] static std::string LoadError(const std::string& resName);

    static bool HasAssets(const std::string& resName);
    static bool ReleaseRes(const std::shared_ptr<Engine::Asset>& res);
    static void ReleaseRes(const std::string& resName);
    static void ReleaseRes(const std::vector<std::string>& resNames);
    static void ReleaseResGroup(const std::string& groupNameOrLabel);

    static ET::ETTask<std::shared_ptr<Engine::SceneAsset>> LoadSceneAsync(std::string sceneName,
                                                                          Engine::LoadSceneMode loadSceneMode,
                                                                          bool activeteOnLoad);
    static std::shared_ptr<Engine::SceneAsset> LoadScene(const std::string& sceneName,
                                                         Engine::LoadSceneMode loadSceneMode,
                                                         bool activeteOnLoad);
    static ET::ETTask<> UnloadSceneAsync(std::string scenePath);
    static ET::ETTask<> UnloadSceneAsync(std::shared_ptr<Engine::SceneAsset> scene);

    // The content update flow; see UpdateAddressablesAllAssets.cpp.
    static ET::ETTask<> UpdateAddressablesAllAssets(UpdateCallback updateCb);
    static constexpr const char* PrefsName = "ADDRESSABLES_NEEDUPDATE_NEWV3";

    static std::string ListToStr(const std::vector<std::string>& listStr);
    static std::vector<std::string> StrToList(const std::string& str);

    // The update flow's state.
    static inline Engine::AsyncOperationStatus _updateStatus = Engine::AsyncOperationStatus::Succeeded;
    static inline std::string _resultMessage;
    static inline float _progressValue = 0;
    static inline int64_t _totalDownloadSize = 0;
    static inline UpdateStatusCode _updateStatusCode = UpdateStatusCode::NO_UPDATES_NEEDED;
    static inline std::vector<UpdateCallback> _updateCb;
    static inline std::vector<std::string> _needUpdateCatalogs;
    static inline std::vector<std::string> NeedUpdateKeys;

    // Back to the initial state (tests; a fresh start of the content subsystem). A run under way is
    // abandoned: it stops at its next wait, reporting nothing more, and a new run may start at once.
    static void ResetState();

private:
    static void StoreResult(const std::string& name,
                            const Engine::AsyncOperationHandle<std::shared_ptr<Engine::Asset>>& handle);
    static inline std::map<std::string, std::string> loadErrors;
    static void AddToLoadingMap(const std::string& name);
    static void RemoveFromLoadingMap(const std::string& name);
    static void AddToLoadingSceneMap(const std::string& name);
    static void RemoveFromLoadingSceneMap(const std::string& name);

    static std::shared_ptr<Engine::Asset> LoadObject(const std::string& resName, const char* type);
    static ET::ETTask<std::shared_ptr<Engine::Asset>> LoadObjectAsync(std::string resName, const char* type);
    static ET::ETTask<std::vector<std::shared_ptr<Engine::Asset>>> LoadObjectsAsync(
        std::vector<std::string> resNames, const char* type);
    static ET::ETTask<std::vector<std::string>> PrimaryKeysOf(std::string key, const char* type);
    static ET::ETTask<> ReleaseResAsync(std::string resName);
    static ET::ETTask<> ReleaseResGroupAsync(std::string groupNameOrLabel);

    // The update steps.
    static ET::ETTask<> UpdateWork();
    static ET::ETTask<> CheckUpdateMainCatalog();
    static ET::ETTask<> CheckNeedUpdateRecourceLocators();
    static ET::ETTask<> CheckNeedDownloadSize();
    static ET::ETTask<> DownLoadAssets();
    static void DispatchUpdateCallback();
    static bool CheckCanGoOn();
    // Ends the calling step (and its run) when `run` is no longer the run under way.
    static void StopIfAbandoned(uint64_t run);

    // The run under way (0: none, or abandoned by ResetState) and the last run started.
    static inline uint64_t _activeRun = 0;
    static inline uint64_t _lastRun = 0;
    // The running code of the step under way: a step that throws ends with its error code.
    static inline UpdateStatusCode _runningStep = UpdateStatusCode::CHECKING_RESOURCE_LIST;

    static inline Engine::AsyncOperationHandle<std::vector<std::string>> _checkMainCatalogOp;
    static inline Engine::AsyncOperationHandle<std::vector<std::shared_ptr<Engine::ResourceLocator>>>
        _updateCatalogsOp;
    static inline Engine::AsyncOperationHandle<int64_t> _sizeOpration;
    static inline Engine::AsyncOperationHandle<bool> _downloadOp;

public:
    // Every wait for an engine operation goes through here: resumes at the first frame's update step
    // at which the operation is done (at once if it already is).
    template <class T>
    static Engine::WaitUntilAwaiter AwaitOperation(const Engine::AsyncOperationHandle<T>& handle) {
        return Engine::WaitUntil([handle] { return handle.IsDone(); });
    }
};

}  // namespace Lark
