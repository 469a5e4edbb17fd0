// The content update flow of LarkAddressableManager: initialise the catalog system, check the main
// catalog for updates, update it, size what its keys still need, download it; every step reports
// (status, progress, message, code) to every registered callback.
//
// A step that throws (rather than reporting a failed operation) ends the run with Failed and the
// error code of the step that was running, so the flow can be run again. A callback that throws is
// logged with Log.Error and the run goes on: a run sends exactly one final report, to every
// callback. A callback may start the next run from the final report; that run is left alone by the
// one that is ending. ResetState abandons a run under way: each of its steps stops at its next wait,
// without reporting or touching the flow's state again.

#include <fmt/format.h>

#include "content/LarkAddressableManager.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/settings/Settings.h"
#include "engine/trace/TraceSpan.h"
#include "runtime/core/Log.h"

namespace Lark {

namespace {

using Status = Engine::AsyncOperationStatus;

Engine::ResourceManager& Catalog() {
    return Engine::ResourceManager::Instance();
}

void Line(const std::string& text) {
    LarkRuntimeDialogHelper::DebugStopWatchInfo(text);
}

// Needs BeOtherDebug as well as BeNeedDebug, which DebugStopWatchInfo tests. The callers format
// their text before either flag is looked at.
void Detail(const std::string& text) {
    if (LarkAddressableManager::BeOtherDebug) LarkRuntimeDialogHelper::DebugStopWatchInfo(text);
}

// Called at the three successful ends of a run: no keys, nothing left to download, download
// finished. A failed run leaves the mark as it was.
void ClearNeedUpdateMark() {
    auto& settings = Engine::Settings::Current();
    settings.SetString(LarkAddressableManager::PrefsName, "");
    settings.Save();
}

// Takes the last code set and gives the error of that step. The default serves
// CHECKING_RESOURCE_LIST and also every code that is not a progress code, such as the final code
// of an earlier run still standing when InitializeAsync throws.
UpdateStatusCode ErrorCodeOf(UpdateStatusCode running) {
    switch (running) {
        case UpdateStatusCode::CHECKING_CONTENT_OF_UPDATING_RESOURCES:
            return UpdateStatusCode::ERROR_UPDATING_RESOURCE_LIST;
        case UpdateStatusCode::GETTING_TOTAL_SIZE_OF_RESOURCE_FILES:
            return UpdateStatusCode::ERROR_GETTING_RESOURCE_FILE_SIZE;
        case UpdateStatusCode::DOWNLOADING_RESOURCES:
            return UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES;
        default:
            return UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST;
    }
}

// Thrown at the next wait of a run that ResetState abandoned; ends it without a report.
struct RunAbandoned {};

}  // namespace

void LarkAddressableManager::StopIfAbandoned(uint64_t run) {
    if (run != _activeRun) throw RunAbandoned{};
}

void LarkAddressableManager::DispatchUpdateCallback() {
    if (Engine::TraceRecorder::Active())
        Engine::TraceRecorder::Instance().Instant("update", "Progress report",
                                                  std::to_string(int(_updateStatusCode)));
    // A callback may register another one: walk a copy. The values are taken once, so a callback
    // that starts the next run does not change what the later ones of this report receive.
    auto callbacks = _updateCb;
    const auto status = _updateStatus;
    const float progress = _progressValue;
    const std::string message = _resultMessage;
    const auto code = _updateStatusCode;
    for (const auto& callback : callbacks) {
        if (!callback) continue;
        try {
            callback(status, progress, message, code);
        } catch (const std::exception& e) {
            ET::Log::Error(fmt::format("UpdateAddressablesAllAssets callback: {}", e.what()));
        } catch (...) {
            ET::Log::Error("UpdateAddressablesAllAssets callback: unknown error");
        }
    }
}

bool LarkAddressableManager::CheckCanGoOn() {
    if (_updateStatus == Status::Succeeded || _updateStatus == Status::Failed) {
        // Why the update failed is said once, here, for every caller.
        if (_updateStatus == Status::Failed)
            ET::Log::Error(fmt::format("The content update failed (code {0}): {1}", int(_updateStatusCode),
                                       _resultMessage));
        DispatchUpdateCallback();
        return false;
    }
    return true;
}

ET::ETTask<> LarkAddressableManager::UpdateAddressablesAllAssets(UpdateCallback updateCb) {
    if (_updateStatus == Status::None) {
        Line("正在更新所有资源,不能重复调用更新");
        co_return;
    }
    NeedUpdateKeys.clear();
    _updateStatus = Status::None;
    _updateCb.push_back(std::move(updateCb));
    _progressValue = 0;
    const uint64_t run = ++_lastRun;
    _activeRun = run;
    std::string failure;
    try {
        co_await UpdateWork();
        co_return;
    } catch (const RunAbandoned&) {
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    ET::Log::Error(fmt::format("UpdateAddressablesAllAssets: {}", failure));
    // Only this run's own state is ended: a reset or a newer run owns it otherwise.
    if (run != _activeRun) co_return;
    // A step threw: end the run as failed so that it can be run again.
    _updateStatus = Status::Failed;
    _resultMessage = failure;
    _updateStatusCode = ErrorCodeOf(_runningStep);
    DispatchUpdateCallback();
}

ET::ETTask<> LarkAddressableManager::UpdateWork() {
    const uint64_t run = _activeRun;
    _runningStep = UpdateStatusCode::CHECKING_RESOURCE_LIST;
    Line("初始化资源目录系统 InitializeAsync");
    auto initialize = Catalog().InitializeAsync();
    auto done = AwaitOperation(initialize);
    co_await done;
    StopIfAbandoned(run);
    co_await CheckUpdateMainCatalog();
    if (!CheckCanGoOn()) co_return;
    co_await CheckNeedUpdateRecourceLocators();
    if (!CheckCanGoOn()) co_return;
    co_await CheckNeedDownloadSize();
    if (!CheckCanGoOn()) co_return;
    co_await DownLoadAssets();
    CheckCanGoOn();
}

ET::ETTask<> LarkAddressableManager::CheckUpdateMainCatalog() {
    const uint64_t run = _activeRun;
    _runningStep = UpdateStatusCode::CHECKING_RESOURCE_LIST;
    Engine::AsyncTraceSpan traced("update", "CheckUpdateMainCatalog");
    Line("CheckUpdateMainCatalog");
    _checkMainCatalogOp = Catalog().CheckForCatalogUpdates();
    while (!_checkMainCatalogOp.IsDone()) {
        _resultMessage.clear();
        _updateStatusCode = UpdateStatusCode::CHECKING_RESOURCE_LIST;
        DispatchUpdateCallback();
        StopIfAbandoned(run);
        auto frame = Engine::NextFrame();
        co_await frame;
        StopIfAbandoned(run);
    }
    if (_checkMainCatalogOp.Status() == Status::Succeeded) {
        _needUpdateCatalogs = _checkMainCatalogOp.Result();
        Detail(fmt::format("需要更新的MainCatalog数量:{0} ", _needUpdateCatalogs.size()));
    } else {
        _updateStatus = Status::Failed;
        _resultMessage = _checkMainCatalogOp.Error();
        _updateStatusCode = UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST;
    }
    _checkMainCatalogOp.Release();
}

ET::ETTask<> LarkAddressableManager::CheckNeedUpdateRecourceLocators() {
    const uint64_t run = _activeRun;
    _runningStep = UpdateStatusCode::CHECKING_CONTENT_OF_UPDATING_RESOURCES;
    Engine::AsyncTraceSpan traced("update", "CheckNeedUpdateRecourceLocators");
    Line("CheckNeedUpdateRecourceLocators");
    _updateCatalogsOp = Catalog().UpdateCatalogs({Engine::ContentCatalog::MainCatalogId});
    while (!_updateCatalogsOp.IsDone()) {
        auto frame = Engine::NextFrame();
        co_await frame;
        StopIfAbandoned(run);
        _resultMessage.clear();
        _updateStatusCode = UpdateStatusCode::CHECKING_CONTENT_OF_UPDATING_RESOURCES;
        DispatchUpdateCallback();
        StopIfAbandoned(run);
    }
    Line(fmt::format("CheckNeedUpdateRecourceLocators Status = {0}",
                     Engine::ToString(_updateCatalogsOp.Status())));
    if (_updateCatalogsOp.Status() == Status::Succeeded) {
        for (const auto& locator : _updateCatalogsOp.Result()) {
            if (!locator) continue;
            NeedUpdateKeys.insert(NeedUpdateKeys.end(), locator->Keys().begin(), locator->Keys().end());
        }
        Detail(fmt::format("需要更新的资源数量:{0}", NeedUpdateKeys.size()));
        if (NeedUpdateKeys.empty()) {
            _updateStatus = Status::Succeeded;
            _resultMessage.clear();
            _updateStatusCode = UpdateStatusCode::NO_UPDATES_NEEDED;
            ClearNeedUpdateMark();
        }
    } else {
        _updateStatus = Status::Failed;
        _resultMessage = _updateCatalogsOp.Error();
        _updateStatusCode = UpdateStatusCode::ERROR_UPDATING_RESOURCE_LIST;
    }
    _updateCatalogsOp.Release();
}

ET::ETTask<> LarkAddressableManager::CheckNeedDownloadSize() {
    const uint64_t run = _activeRun;
    _runningStep = UpdateStatusCode::GETTING_TOTAL_SIZE_OF_RESOURCE_FILES;
    Engine::AsyncTraceSpan traced("update", "CheckNeedDownloadSize");
    _sizeOpration = Catalog().GetDownloadSizeAsync(NeedUpdateKeys);
    while (!_sizeOpration.IsDone()) {
        auto frame = Engine::NextFrame();
        co_await frame;
        StopIfAbandoned(run);
        _resultMessage.clear();
        _updateStatusCode = UpdateStatusCode::GETTING_TOTAL_SIZE_OF_RESOURCE_FILES;
        DispatchUpdateCallback();
        StopIfAbandoned(run);
    }
    Line(fmt::format("CheckNeedDownloadSize Status = {0}", Engine::ToString(_sizeOpration.Status())));
    if (_sizeOpration.Status() == Status::Failed) {
        _updateStatus = Status::Failed;
        _resultMessage = _sizeOpration.Error();
        _updateStatusCode = UpdateStatusCode::ERROR_GETTING_RESOURCE_FILE_SIZE;
    } else {
        _totalDownloadSize = _sizeOpration.Result();
        Detail(fmt::format("需要更新的数据量:{0}", _totalDownloadSize));
        if (_totalDownloadSize <= 0) {
            _updateStatus = Status::Succeeded;
            _resultMessage = fmt::format("{0}", _totalDownloadSize);
            _updateStatusCode = UpdateStatusCode::DETECTED_SIZE_OF_RESOURCES_TO_DOWNLOAD;
            ClearNeedUpdateMark();
        }
    }
    _sizeOpration.Release();
}

ET::ETTask<> LarkAddressableManager::DownLoadAssets() {
    const uint64_t run = _activeRun;
    _runningStep = UpdateStatusCode::DOWNLOADING_RESOURCES;
    Engine::AsyncTraceSpan traced("update", "DownLoadAssets");
    Line("DownLoadAssets");
    _downloadOp = Catalog().DownloadDependenciesAsync(NeedUpdateKeys, Engine::MergeMode::Union);
    Line(fmt::format("DownLoadAssets TotalSize = {}", _downloadOp.GetDownloadStatus().TotalBytes));
    while (_downloadOp.Status() == Status::None && !_downloadOp.IsDone()) {
        auto frame = Engine::NextFrame();
        co_await frame;
        StopIfAbandoned(run);
        auto status = _downloadOp.GetDownloadStatus();
        _progressValue = status.Percent();
        _resultMessage = fmt::format("{0}/{1}", status.DownloadedBytes, _totalDownloadSize);
        _updateStatusCode = UpdateStatusCode::DOWNLOADING_RESOURCES;
        DispatchUpdateCallback();
        StopIfAbandoned(run);
    }
    Line(fmt::format("DownLoadAssets Status = {0}", Engine::ToString(_downloadOp.Status())));
    Detail(fmt::format("下载资源结束:{0}/{1}", _downloadOp.GetDownloadStatus().DownloadedBytes,
                       _totalDownloadSize));
    if (_downloadOp.Status() == Status::Succeeded) {
        ClearNeedUpdateMark();
        Detail("更新成功 值为:" + Engine::Settings::Current().GetString(PrefsName));
        _updateStatus = Status::Succeeded;
        _resultMessage.clear();
        _updateStatusCode = UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES;
    } else {
        _updateStatus = Status::Failed;
        _resultMessage = _downloadOp.Error();
        _updateStatusCode = UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES;
    }
    _downloadOp.Release();
}

}  // namespace Lark
