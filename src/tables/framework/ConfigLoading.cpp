/*
 * Gathers the raw bytes first and then builds tables from them in registry order, so a loader that
 * throws leaves the tables untouched. The synchronous and coroutine loads share one build step.
 * The object each build returns is dropped here, because a table registers itself when
 * constructed.
 */
#include "tables/framework/ConfigLoading.h"

#include "runtime/core/Attributes.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Type.h"
#include "runtime/entity/Entity.h"  // EventSystem.h holds entity queues by value
#include "runtime/event/EventSystem.h"
#include "tables/framework/ProtobufHelper.h"

namespace ET {

void ConfigLoading::LoadAll(IConfigLoader& loader, const Progress& progress) {
    ConfigBytesMap bytes;
    loader.GetAllConfigBytes(bytes);
    BuildAll(bytes, progress);
}

// The callback is taken by value so that it survives suspension in the coroutine frame; the loader
// is a reference and must outlive the task.
ETTask<> ConfigLoading::LoadAllAsync(IConfigLoader& loader, Progress progress) {
    ConfigBytesMap bytes;
    co_await loader.GetAllConfigBytesAsync(bytes);
    BuildAll(bytes, progress);
}

void ConfigLoading::LoadOne(IConfigLoader& loader, const Type& tableType) {
    const std::vector<uint8_t> bytes = loader.GetOneConfigBytes(tableType.Name());
    ProtobufHelper::FromBytes(tableType, bytes.data(), bytes.size());
}

void ConfigLoading::BuildAll(const ConfigBytesMap& bytes, const Progress& progress) {
    // A copy: the progress callback may register modules, which rebuilds the registry's lists.
    const std::vector<const Type*> tableTypes = EventSystem::Instance().GetTypes(TypeOf<ConfigAttribute>());
    size_t built = 0;
    for (const Type* type : tableTypes) {
        auto it = bytes.find(type->Name());
        if (it == bytes.end()) throw KeyNotFoundException("no table file for " + type->Name());
        ProtobufHelper::FromBytes(*type, it->second.data(), it->second.size());
        // Counted before reporting, so the callback sees 1 first and the total last.
        ++built;
        if (progress) progress(built, tableTypes.size(), type->Name());
    }
}

}  // namespace ET
