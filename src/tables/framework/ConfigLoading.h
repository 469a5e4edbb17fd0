#pragma once
// Loading all tables: the bytes of every table file come from an IConfigLoader, and every class that
// the type registry lists under ConfigAttribute is built from its bytes with ProtobufHelper; from
// then on each table is reached through its class's Instance. A table's bytes are the loader's entry
// named after the table class's short name ("ArenaConfigCategory").
//
// A table without bytes raises KeyNotFoundException naming it; a table that fails to build stops the
// load with its own error (earlier tables stay built). `progress` is told after each table.
// Main thread only.

#include <cstddef>
#include <functional>
#include <string>

#include "runtime/task/ETTask.h"
#include "tables/framework/IConfigLoader.h"

namespace ET {

class Type;

class ConfigLoading {
public:
    using Progress = std::function<void(size_t built, size_t total, const std::string& tableName)>;

    static void LoadAll(IConfigLoader& loader, const Progress& progress = {});
    static ETTask<> LoadAllAsync(IConfigLoader& loader, Progress progress = {});
    // Builds one table class from the loader's bytes for it.
    static void LoadOne(IConfigLoader& loader, const Type& tableType);

    // Builds every registered table class from `bytes` (name to bytes).
    static void BuildAll(const ConfigBytesMap& bytes, const Progress& progress = {});
};

}  // namespace ET
