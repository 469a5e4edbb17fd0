#pragma once
// The content subsystem's settings asset: which encryption kind new bundle groups use by default,
// the load paths of the content build, and the mapping from provider types to cipher types.
// Nothing in the client reads the fields except GetMyDefaultAssetBundleProvider; the provider family
// uses the static GetEncrypyType. Main thread only.

#include <string>
#include <vector>

#include "content/EncrypyType.h"
#include "runtime/core/Object.h"
#include "runtime/core/Type.h"

namespace Lark {

class LarkAddressablesConfig : public ET::Object {
public:
    std::vector<std::string> LocalAseetsPaths{"Assets/Bundles"};
    std::vector<std::string> RemoteAseetsPaths;
    std::string RemoteLoadPath = "http://[PrivateIpAddress]/[BuildTarget]";
    std::string TestRemoteLoadPath = "http://[PrivateIpAddress]/Test/[BuildTarget]";
    EncrypyType MyDefaultAssetsEncryptType = EncrypyType::AESStreamProcessorWithSeek;
    bool DuplicateDependenciesGroupBeRemote = false;

    // The provider type for MyDefaultAssetsEncryptType.
    [[nodiscard]] const ET::Type& GetMyDefaultAssetBundleProvider() const;
    // The cipher type of a provider type; null for a provider without a cipher.
    [[nodiscard]] static const ET::Type* GetEncrypyType(const ET::Type& assetBundleProviderType);
};

}  // namespace Lark
