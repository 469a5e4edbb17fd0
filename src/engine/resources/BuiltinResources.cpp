#include "engine/resources/BuiltinResources.h"

namespace Engine::BuiltinResources {

// The loading screen's sixteen strings in English, German, Chinese and Traditional Chinese, in the
// order of the Language values. Strings 0 to 10 follow the content update's status codes; 11 the
// start of the boot, 12 the loading of the game code, 13 to 15 the reload panel's error, title and
// button.
const std::string_view LoadingText = R"json({
  "English": {
    "0": "Everything is up to date",
    "1": "Checking the resource list...",
    "2": "Could not check the resource list",
    "3": "Checking the resources to update...",
    "4": "Could not update the resource list",
    "5": "Measuring the download size...",
    "6": "Could not measure the download size",
    "7": "Nothing to download",
    "8": "Downloading resources...",
    "9": "Could not download the resources",
    "10": "Download finished",
    "11": "Checking for updates...",
    "12": "Loading the game...",
    "13": "Could not reach the server. Please check your network and try again.",
    "14": "Notice",
    "15": "Retry"
  },
  "German": {
    "0": "Alles ist auf dem neuesten Stand",
    "1": "Ressourcenliste wird geprüft...",
    "2": "Die Ressourcenliste konnte nicht geprüft werden",
    "3": "Zu aktualisierende Ressourcen werden geprüft...",
    "4": "Die Ressourcenliste konnte nicht aktualisiert werden",
    "5": "Downloadgröße wird ermittelt...",
    "6": "Die Downloadgröße konnte nicht ermittelt werden",
    "7": "Nichts herunterzuladen",
    "8": "Ressourcen werden heruntergeladen...",
    "9": "Die Ressourcen konnten nicht heruntergeladen werden",
    "10": "Download abgeschlossen",
    "11": "Suche nach Updates...",
    "12": "Spiel wird geladen...",
    "13": "Der Server ist nicht erreichbar. Bitte prüfe deine Verbindung und versuche es erneut.",
    "14": "Hinweis",
    "15": "Erneut versuchen"
  },
  "Chinese": {
    "0": "资源已是最新",
    "1": "正在检查资源列表...",
    "2": "检查资源列表失败",
    "3": "正在检查需要更新的资源...",
    "4": "更新资源列表失败",
    "5": "正在计算下载大小...",
    "6": "获取资源大小失败",
    "7": "没有需要下载的资源",
    "8": "正在下载资源...",
    "9": "下载资源失败",
    "10": "下载完成",
    "11": "正在检查更新...",
    "12": "正在加载游戏...",
    "13": "无法连接服务器，请检查网络后重试。",
    "14": "提示",
    "15": "重试"
  },
  "ChineseTraditional": {
    "0": "資源已是最新",
    "1": "正在檢查資源列表...",
    "2": "檢查資源列表失敗",
    "3": "正在檢查需要更新的資源...",
    "4": "更新資源列表失敗",
    "5": "正在計算下載大小...",
    "6": "取得資源大小失敗",
    "7": "沒有需要下載的資源",
    "8": "正在下載資源...",
    "9": "下載資源失敗",
    "10": "下載完成",
    "11": "正在檢查更新...",
    "12": "正在載入遊戲...",
    "13": "無法連線伺服器，請檢查網路後重試。",
    "14": "提示",
    "15": "重試"
  }
})json";

// The base module's runtime configuration: how many attempts a download gets.
const std::string_view BMConfig = R"json({
  "MaxDownLoadCount": 3
})json";

}  // namespace Engine::BuiltinResources
