#pragma once
// Settings of the base module's bundle component. The start sequence writes the download server of
// the current server environment (which the catalog address's placeholder becomes) and the default
// package name; the attempt count of a download comes from the built-in resource "BMConfig"
// ({"MaxDownLoadCount": n}, at least 1). Main thread only.

#include <string>

namespace BM {

class AssetComponentConfig {
public:
    AssetComponentConfig() = delete;

    static std::string BundleServerUrl;
    static std::string DefaultBundlePackageName;

    // "MaxDownLoadCount" of "BMConfig", read once; 3 when the resource is missing or unreadable,
    // 1 when it holds less.
    [[nodiscard]] static int MaxDownLoadCount();
};

}  // namespace BM
