#include "launcher/MyInit.h"

#include <fmt/format.h>

#include <exception>

#include "clientconfig/NetworkConfigPath.h"
#include "clientconfig/ServerConfig.h"
#include "content/LarkAddressableManager.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/log/Debug.h"
#include "engine/loop/FrameAwaiters.h"
#include "launcher/AnalyticsHelper.h"
#include "launcher/AssetComponentConfig.h"
#include "launcher/DownloadBundleHelper.h"
#include "launcher/SdkDataAnalysisCustomEvent.h"
#include "launcher/SdkDataAnalysisCustomEventsHelper.h"
#include "launcher/SendErrorLogRequestTool.h"
#include "launcher/VersionConfig.h"

namespace ET {

using Events = SdkDataAnalysisCustomEvent;
using Helper = SdkDataAnalysisCustomEventsHelper;

ETTask<bool> MyInit::CheckAndLoadBundle() {
    const std::weak_ptr<int> alive = lifetime;
    Helper::SendByUniqueDevices(Events::LoadServerVersionFileStart);
    const std::string url = NetworkConfigPath::GetNetworkPath();
    BM::DownloadResult download = co_await BM::DownloadBundleHelper::DownloadDataByUrl(url);
    if (alive.expired()) co_return false;
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("从网络获取配置结束");
    if (!download.body) {
        Engine::Debug::LogError(fmt::format("获取配置失败：{},responseCode: {}", url, download.responseCode));
        SendErrorLogRequestTool::StartAsync(300, std::to_string(download.responseCode)).Coroutine();
        Helper::SendLoadServerVersionFileErrorCode(download.responseCode);
        screen.reroadGoActive = true;
        co_return false;
    }
    Helper::SendByUniqueDevices(Events::LoadServerVersionFileEnd);
    Helper::SendByUniqueDevices(Events::DecodeServerVersionFileStart);

    const std::string body(download.body->begin(), download.body->end());
    BM::DecodedConfigDocument decoded;
    try {
        decoded = BM::DecodeConfigDocument(body);
    } catch (const std::exception& e) {
        // A document that cannot be read is as unusable as one without its download servers: the
        // reload panel is offered, since a republished document may be fetched on the next attempt.
        Engine::Debug::LogError(e.what());
        Helper::Send(Events::DecodeServerVersionFileError);
        AnalyticsHelper::Instance().TrackEvent("DecodeServerVersionFileError");
        screen.reroadGoActive = true;
        co_return false;
    }
    VersionConfigStr = decoded.json;
    if (!decoded.config.FirstMissingDownloadServer().empty()) {
        Helper::Send(Events::DecodeServerVersionFileError);
        AnalyticsHelper::Instance().TrackEvent("DecodeServerVersionFileError");
        screen.reroadGoActive = true;  // what the run shows after a false attempt
        co_return false;
    }
    Helper::SendByUniqueDevices(Events::DecodeServerVersionFileEnd);

    switch (ServerConfig::ServerMode) {
        case ServerMode::Outer:
            BM::AssetComponentConfig::BundleServerUrl = decoded.config.HotFixUrlOurer;
            break;
        case ServerMode::Inner:
            BM::AssetComponentConfig::BundleServerUrl = decoded.config.HotFixUrlInner;
            break;
        case ServerMode::Debug:
            BM::AssetComponentConfig::BundleServerUrl = decoded.config.HotFixUrlDebug;
            break;
    }
    BM::AssetComponentConfig::DefaultBundlePackageName = "AllBundles";
    // The catalog's address names the download server through this placeholder.
    Engine::ResourceManager::Instance().SetPlaceholder("BundleServerUrl",
                                                       BM::AssetComponentConfig::BundleServerUrl);

    Helper::SendByUniqueDevices(Events::DownloadUpdateFileStart);
    screen.startUpdate = true;
    if (BeIgnoreCheckAddressablesUpdate) {
        Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("跳过资源更新");
        co_return true;
    }
    co_await Engine::NextFrame(*this);
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("开始检查资源升级");
    auto report = [this](Engine::AsyncOperationStatus status, float progress, const std::string& message,
                         Lark::UpdateStatusCode code) {
        OnUpdateProgerassCB(status, progress, message, code);
    };
    co_await Lark::LarkAddressableManager::UpdateAddressablesAllAssets(report);
    if (alive.expired()) co_return false;
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("结束资源升级");
    screen.startUpdate = false;
    co_await Engine::NextFrame(*this);
    co_return loadStatus == Engine::AsyncOperationStatus::Succeeded;
}

void MyInit::OnUpdateProgerassCB(Engine::AsyncOperationStatus status, float progress,
                                 const std::string& message, Lark::UpdateStatusCode updateStatusCode) {
    screen.progress = progress;
    screen.message = message;
    screen.updateStatusCode = updateStatusCode;
    screen.sliderActive = true;
    loadStatus = status;
    if (status == Engine::AsyncOperationStatus::Succeeded || status == Engine::AsyncOperationStatus::Failed) {
        Helper::SendByUniqueDevices(Events::DownloadUpdateFileEnd);
    }
}

}  // namespace ET
