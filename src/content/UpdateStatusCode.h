#pragma once
// The steps and results of the content update flow, passed with every progress report.

#include <cstdint>

namespace Lark {

enum class UpdateStatusCode : int32_t {
    NO_UPDATES_NEEDED = 0,
    CHECKING_RESOURCE_LIST = 1,
    ERROR_CHECKING_RESOURCE_LIST = 2,
    CHECKING_CONTENT_OF_UPDATING_RESOURCES = 3,
    ERROR_UPDATING_RESOURCE_LIST = 4,
    GETTING_TOTAL_SIZE_OF_RESOURCE_FILES = 5,
    ERROR_GETTING_RESOURCE_FILE_SIZE = 6,
    DETECTED_SIZE_OF_RESOURCES_TO_DOWNLOAD = 7,
    DOWNLOADING_RESOURCES = 8,
    ERROR_DOWNLOADING_RESOURCES = 9,
    FINISHED_DOWNLOADING_RESOURCES = 10,
};

}  // namespace Lark
