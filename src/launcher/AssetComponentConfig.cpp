/*
 * Defines the two plain static settings and works out the download attempt count once, on the
 * first call.
 */
#include "launcher/AssetComponentConfig.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "engine/log/Debug.h"
#include "engine/resources/Resources.h"

namespace BM {

std::string AssetComponentConfig::BundleServerUrl;
std::string AssetComponentConfig::DefaultBundlePackageName;

int AssetComponentConfig::MaxDownLoadCount() {
    static const int count = [] {
        constexpr int fallback = 3;
        auto text = Engine::Resources::Load("BMConfig");
        if (!text) return fallback;
        // With exceptions off, malformed JSON gives a discarded value, which fails the is_object
        // test and takes the fallback.
        nlohmann::json config = nlohmann::json::parse(*text, nullptr, false);
        if (!config.is_object() || !config.contains("MaxDownLoadCount") ||
            !config["MaxDownLoadCount"].is_number_integer()) {
            Engine::Debug::LogWarning("BMConfig has no whole \"MaxDownLoadCount\"; downloads get 3 attempts");
            return fallback;
        }
        // Clamped as a 64-bit value before the narrowing: 0 becomes 1 and 5000 becomes 100.
        return static_cast<int>(std::clamp<int64_t>(config["MaxDownLoadCount"].get<int64_t>(), 1, 100));
    }();
    return count;
}

}  // namespace BM
