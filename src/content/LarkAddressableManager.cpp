/*
 * Serves asset and scene requests by name from static maps and asks the resource manager only when
 * a name has no usable entry. An asynchronous load raises a flag for its name, awaits the handle,
 * stores the result and only then lowers the flag. Requests and releases that arrive meanwhile
 * poll that flag and read the map once it is down. The synchronous paths block on the handle but
 * share the same maps. Nothing is locked, and the maps can change during every co_await, so names
 * are looked up again after a wait.
 */
#include "content/LarkAddressableManager.h"

#include "content/EncryptedBundleCache.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/catalog/ResourceManager.h"

namespace Lark {

namespace {

Engine::ResourceManager& Catalog() {
    return Engine::ResourceManager::Instance();
}

void Detail(const std::string& line) {
    if (LarkAddressableManager::BeOtherDebug) LarkRuntimeDialogHelper::DebugStopWatchInfo(line);
}

// Turns any status other than Succeeded into null, so a failed handle's Result is not read.
std::shared_ptr<Engine::Asset> ResultOf(
    const Engine::AsyncOperationHandle<std::shared_ptr<Engine::Asset>>& handle) {
    return handle.Status() == Engine::AsyncOperationStatus::Succeeded ? handle.Result() : nullptr;
}

}  // namespace

// Stores a load's result under its name. An object it replaces (a synchronous and an asynchronous
// load of one name that overlapped) would otherwise never be released: it is released here, and
// whoever holds it keeps a valid object.
void LarkAddressableManager::StoreResult(
    const std::string& name, const Engine::AsyncOperationHandle<std::shared_ptr<Engine::Asset>>& handle) {
    std::shared_ptr<Engine::Asset> asset = ResultOf(handle);
    if (asset) {
        loadErrors.erase(name);
    } else {
        loadErrors[name] = handle.Error().empty() ? "the load yielded nothing" : handle.Error();
    }
    // operator[] creates the entry even for a failed load; that null entry is what later requests
    // find instead of loading again. When an overlapping load brought the same object, slot equals
    // asset and nothing is released.
    auto& slot = ResMap[name];
    if (slot && slot != asset) Catalog().Release(slot);
    slot = std::move(asset);
}

void LarkAddressableManager::AddToLoadingMap(const std::string& name) {
    LoadingMap[name] = true;
}

// Lowers the flag but keeps the entry, so readers must treat a missing entry and false alike.
// Using find avoids adding names that were never loading.
void LarkAddressableManager::RemoveFromLoadingMap(const std::string& name) {
    if (auto it = LoadingMap.find(name); it != LoadingMap.end()) it->second = false;
}

void LarkAddressableManager::AddToLoadingSceneMap(const std::string& name) {
    LoadingSceneMap[name] = true;
}

void LarkAddressableManager::RemoveFromLoadingSceneMap(const std::string& name) {
    if (auto it = LoadingSceneMap.find(name); it != LoadingSceneMap.end()) it->second = false;
}

// Looks only at ResMap, not at LoadingMap, so it starts its own load even while an asynchronous
// one for the name is pending; StoreResult settles the overlap. The type is not part of the cache
// key: a name cached as one type is returned as is, and the typed wrapper's cast then gives null.
std::shared_ptr<Engine::Asset> LarkAddressableManager::LoadObject(const std::string& resName,
                                                                  const char* type) {
    if (!ResMap.contains(resName)) {
        Detail("准备直接加载资源:" + resName + " ");
        auto handle = Catalog().LoadAssetAsync(resName, type);
        AddToLoadingMap(resName);
        handle.WaitForCompletion();
        StoreResult(resName, handle);
        RemoveFromLoadingMap(resName);
    }
    return ResMap[resName];
}

ET::ETTask<std::shared_ptr<Engine::Asset>> LarkAddressableManager::LoadObjectAsync(std::string resName,
                                                                                   const char* type) {
    if (auto it = ResMap.find(resName); it != ResMap.end()) co_return it->second;
    if (auto it = LoadingMap.find(resName); it != LoadingMap.end() && it->second) {
        // The name is captured by copy because the predicate is polled in later frames. A missing
        // entry also ends the wait, so clearing the maps in ResetState cannot leave a waiter
        // hanging.
        auto loaded = Engine::WaitUntil([resName] {
            auto entry = LoadingMap.find(resName);
            return entry == LoadingMap.end() || !entry->second;
        });
        co_await loaded;
        // find instead of operator[]: if the entry was released before this waiter resumed, the
        // answer is null and no empty entry is left behind to pass for a failed load.
        auto cached = ResMap.find(resName);
        co_return cached == ResMap.end() ? nullptr : cached->second;
    }
    Detail("准备异步加载资源:" + resName + " ");
    auto handle = Catalog().LoadAssetAsync(resName, type);
    AddToLoadingMap(resName);
    auto done = AwaitOperation(handle);
    co_await done;
    // Must come before the flag is lowered, since waiters read ResMap as soon as they see it down.
    StoreResult(resName, handle);
    RemoveFromLoadingMap(resName);
    co_return ResMap[resName];
}

ET::ETTask<std::vector<std::shared_ptr<Engine::Asset>>> LarkAddressableManager::LoadObjectsAsync(
    std::vector<std::string> resNames, const char* type) {
    std::vector<ET::ETTask<std::shared_ptr<Engine::Asset>>> tasks;
    tasks.reserve(resNames.size());
    // Duplicates share one load: for "a", "b", "a" the third task finds the flag of "a" raised and
    // waits for the first. The results keep the order and count of the names, with null for a
    // failure.
    for (const auto& name : resNames)
        tasks.push_back(LoadObjectAsync(name, type));
    // The tasks already run; WhenAll waits for those still pending.
    std::vector<Engine::WaitUntilAwaiter> pending;
    for (const auto& task : tasks)
        pending.push_back(Engine::WaitUntil([task] { return task.IsCompleted(); }));
    auto all = Engine::WhenAll(std::move(pending));
    co_await all;
    std::vector<std::shared_ptr<Engine::Asset>> results;
    results.reserve(tasks.size());
    for (auto& task : tasks)
        results.push_back(task.GetResult());
    co_return results;
}

ET::ETTask<std::vector<std::string>> LarkAddressableManager::PrimaryKeysOf(std::string key,
                                                                           const char* type) {
    auto handle = Catalog().LoadResourceLocationsAsync(key, type);
    auto done = AwaitOperation(handle);
    co_await done;
    std::vector<std::string> keys;
    for (const auto& location : handle.Result())
        keys.push_back(location->PrimaryKey);
    co_return keys;
}

std::string LarkAddressableManager::LoadError(const std::string& resName) {
    auto it = loadErrors.find(resName);
    return it == loadErrors.end() ? std::string() : it->second;
}

// Asks the catalog, not ResMap, so true means the name has a location, not that it is loaded. A
// failed lookup counts as false.
bool LarkAddressableManager::HasAssets(const std::string& resName) {
    auto handle = Catalog().LoadResourceLocationsAsync(resName);
    handle.WaitForCompletion();
    if (!handle.IsDone() || handle.Status() != Engine::AsyncOperationStatus::Succeeded) return false;
    return !handle.Result().empty();
}

// Searches by pointer and drops the first match. A null argument matches a cached failure, if
// there is one: that entry and its error go, and nothing is released in the catalog.
bool LarkAddressableManager::ReleaseRes(const std::shared_ptr<Engine::Asset>& res) {
    for (auto it = ResMap.begin(); it != ResMap.end(); ++it) {
        if (it->second != res) continue;
        // This copy keeps the object usable after the erase; res may itself refer to the map slot
        // being removed. The error is erased first because it->first dies with the entry.
        auto object = it->second;
        loadErrors.erase(it->first);
        ResMap.erase(it);
        Detail("释放资源:" + (object ? object->Name() : std::string()));
        if (object) Catalog().Release(object);
        return true;
    }
    return false;
}

// Does not wait: a cached object is released right away, while one still loading is released after
// its load ends.
void LarkAddressableManager::ReleaseRes(const std::string& resName) {
    ReleaseResAsync(resName).Coroutine();
}

ET::ETTask<> LarkAddressableManager::ReleaseResAsync(std::string resName) {
    // Goes round again after each wait, because by then the result may be stored, already taken by
    // another release, or a new load of the name may be under way.
    while (true) {
        if (auto it = ResMap.find(resName); it != ResMap.end()) {
            auto object = it->second;
            ResMap.erase(it);
            loadErrors.erase(resName);
            if (object) {
                Detail("释放资源:" + resName);
                Catalog().Release(object);
            }
            co_return;
        }
        auto loading = LoadingMap.find(resName);
        if (loading == LoadingMap.end() || !loading->second) co_return;
        auto loaded = Engine::WaitUntil([resName] {
            auto entry = LoadingMap.find(resName);
            return entry == LoadingMap.end() || !entry->second;
        });
        co_await loaded;
    }
}

void LarkAddressableManager::ReleaseRes(const std::vector<std::string>& resNames) {
    for (const auto& name : resNames)
        ReleaseRes(name);
}

void LarkAddressableManager::ReleaseResGroup(const std::string& groupNameOrLabel) {
    ReleaseResGroupAsync(groupNameOrLabel).Coroutine();
}

ET::ETTask<> LarkAddressableManager::ReleaseResGroupAsync(std::string groupNameOrLabel) {
    // Group loads cache their assets under these same primary keys, so this finds them. An asset
    // cached under another name stays, and keys not loaded are skipped.
    std::vector<std::string> keys = co_await PrimaryKeysOf(groupNameOrLabel, "");
    ReleaseRes(keys);
}

ET::ETTask<std::shared_ptr<Engine::SceneAsset>> LarkAddressableManager::LoadSceneAsync(
    std::string sceneName, Engine::LoadSceneMode loadSceneMode, bool activeteOnLoad) {
    // An entry alone is not enough: a scene unloaded by other means leaves its entry here, and
    // IsLoaded sends that case on to a new load. On a hit the mode and activation arguments have
    // no effect.
    if (auto it = LoadedSceneMap.find(sceneName);
        it != LoadedSceneMap.end() && it->second.Scene && it->second.Scene->IsLoaded())
        co_return it->second.Scene;
    if (auto it = LoadingSceneMap.find(sceneName); it != LoadingSceneMap.end() && it->second) {
        // Bounded: the wait ends with the load it waits for, loaded or not; a failed load yields null.
        auto ended = Engine::WaitUntil([sceneName] { return !LoadingSceneMap[sceneName]; });
        co_await ended;
        auto loaded = LoadedSceneMap.find(sceneName);
        co_return loaded != LoadedSceneMap.end() && loaded->second.Scene && loaded->second.Scene->IsLoaded()
            ? loaded->second.Scene
            : nullptr;
    }
    auto handle = Catalog().LoadSceneAsync(sceneName, loadSceneMode, activeteOnLoad, 100);
    AddToLoadingSceneMap(sceneName);
    auto done = AwaitOperation(handle);
    co_await done;
    LoadedSceneMap[sceneName] = handle.Result();
    RemoveFromLoadingSceneMap(sceneName);
    co_return LoadedSceneMap[sceneName].Scene;
}

std::shared_ptr<Engine::SceneAsset> LarkAddressableManager::LoadScene(const std::string& sceneName,
                                                                      Engine::LoadSceneMode loadSceneMode,
                                                                      bool activeteOnLoad) {
    if (auto it = LoadedSceneMap.find(sceneName);
        it != LoadedSceneMap.end() && it->second.Scene && it->second.Scene->IsLoaded())
        return it->second.Scene;
    auto handle = Catalog().LoadSceneAsync(sceneName, loadSceneMode, activeteOnLoad, 100);
    handle.WaitForCompletion();
    LoadedSceneMap[sceneName] = handle.Result();
    // Lowered after the scene is stored, so requests waiting on an overlapping asynchronous load
    // can resume and find this one.
    RemoveFromLoadingSceneMap(sceneName);
    return LoadedSceneMap[sceneName].Scene;
}

ET::ETTask<> LarkAddressableManager::UnloadSceneAsync(std::string scenePath) {
    auto it = LoadedSceneMap.find(scenePath);
    if (it == LoadedSceneMap.end()) co_return;
    if (it->second.Scene && it->second.Scene->IsLoaded()) {
        auto handle = Catalog().UnloadSceneAsync(it->second);
        auto done = AwaitOperation(handle);
        co_await done;
    }
    // Erased by key, not through the iterator, which may have become invalid during the wait.
    LoadedSceneMap.erase(scenePath);
}

// Uses the scene's own name as the key, so it reaches only an entry loaded under exactly that
// name.
ET::ETTask<> LarkAddressableManager::UnloadSceneAsync(std::shared_ptr<Engine::SceneAsset> scene) {
    if (!scene) co_return;
    co_await UnloadSceneAsync(scene->Name());
}

// Items must not contain '|', or StrToList splits them. An empty list and a list of one empty
// string both give "".
std::string LarkAddressableManager::ListToStr(const std::vector<std::string>& listStr) {
    std::string text;
    for (size_t i = 0; i < listStr.size(); ++i) {
        if (i > 0) text += '|';
        text += listStr[i];
    }
    return text;
}

// Empty parts are kept: for "a|" the bar is at 1, "a" is pushed, start becomes 2, no further bar
// is found and substr(2) adds "", giving two items.
std::vector<std::string> LarkAddressableManager::StrToList(const std::string& str) {
    std::vector<std::string> list;
    if (str.empty()) return list;
    size_t start = 0;
    while (true) {
        size_t bar = str.find('|', start);
        list.push_back(str.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return list;
}

// Clearing the loading maps also ends the waits that poll them. _lastRun is not reset along with
// _activeRun.
void LarkAddressableManager::ResetState() {
    ResMap.clear();
    LoadingMap.clear();
    LoadedSceneMap.clear();
    LoadingSceneMap.clear();
    BeOtherDebug = true;
    loadErrors.clear();
    _activeRun = 0;
    _updateStatus = Engine::AsyncOperationStatus::Succeeded;
    _resultMessage.clear();
    _progressValue = 0;
    _totalDownloadSize = 0;
    _updateStatusCode = UpdateStatusCode::NO_UPDATES_NEEDED;
    _updateCb.clear();
    _needUpdateCatalogs.clear();
    NeedUpdateKeys.clear();
    _checkMainCatalogOp = {};
    _updateCatalogsOp = {};
    _sizeOpration = {};
    _downloadOp = {};
    EncryptedBundleCache::Forget();
}

}  // namespace Lark
