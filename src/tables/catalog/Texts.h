#pragma once
// Text, emoticon and analytics tables: every player-visible text in the four client languages, rich-text
// sprite scales per language, emoticons, organisation icons and the analytics definitions.
//
// Each row class lists its columns once, in its column table (tag, name, member); its table class
// is keyed by Id. Columns without a rule are carried as data for the game code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Module.h"
#include "tables/framework/ConfigCategory.h"
#include "tables/framework/ConfigRow.h"

namespace ET {

// One text in the four client languages. Key: the text id. Text ids in other tables (columns ending in StrId,
// StrID or CharacterConfigID) are keys of this table.
class CharacterConfig final : public ConfigRow<CharacterConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Chinese;
    std::optional<std::string> English;
    std::optional<std::string> ChineseTraditional;
    std::optional<std::string> German;

    static const ColumnTable<CharacterConfig>& Columns() {
        static const ColumnTable<CharacterConfig> columns{
            ET_COLUMN(1, Id),      ET_COLUMN(2, Chinese),
            ET_COLUMN(3, English), ET_COLUMN(4, ChineseTraditional),
            ET_COLUMN(5, German),
        };
        return columns;
    }
};

class CharacterConfigCategory final : public ConfigCategory<CharacterConfigCategory, CharacterConfig> {
public:
    static Ref<CharacterConfigCategory> Instance;
    CharacterConfigCategory() { Instance = this; }
};

// Rich-text sprite scales of one language. Key: the Language value.
class FontScaleCConfig final : public ConfigRow<FontScaleCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Scale_0 = 0;
    int32_t Scale_1 = 0;
    int32_t Scale_2 = 0;

    static const ColumnTable<FontScaleCConfig>& Columns() {
        static const ColumnTable<FontScaleCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Scale_0),
            ET_COLUMN(3, Scale_1),
            ET_COLUMN(4, Scale_2),
        };
        return columns;
    }
};

class FontScaleCConfigCategory final : public ConfigCategory<FontScaleCConfigCategory, FontScaleCConfig> {
public:
    static Ref<FontScaleCConfigCategory> Instance;
    FontScaleCConfigCategory() { Instance = this; }
};

// An emoticon. Key: the emoticon id.
class EmoticomConfig final : public ConfigRow<EmoticomConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameZh;
    std::optional<std::string> NameEng;
    std::optional<std::string> Describe;
    std::optional<std::string> GetWay;
    std::optional<std::string> Uses;
    int32_t Worth = 0;
    std::optional<std::string> Notes;
    int32_t Rarity = 0;
    int32_t Weight = 0;

    static const ColumnTable<EmoticomConfig>& Columns() {
        static const ColumnTable<EmoticomConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, NameZh),  ET_COLUMN(3, NameEng), ET_COLUMN(4, Describe),
            ET_COLUMN(5, GetWay), ET_COLUMN(6, Uses),    ET_COLUMN(7, Worth),   ET_COLUMN(8, Notes),
            ET_COLUMN(9, Rarity), ET_COLUMN(10, Weight),
        };
        return columns;
    }
};

class EmoticomConfigCategory final : public ConfigCategory<EmoticomConfigCategory, EmoticomConfig> {
public:
    static Ref<EmoticomConfigCategory> Instance;
    EmoticomConfigCategory() { Instance = this; }
};

// Presentation data of an emoticon. Key: the emoticon id.
class EmoticomCConfig final : public ConfigRow<EmoticomCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Template;
    std::optional<std::string> TexturePath;
    std::optional<std::string> Emo;
    double Scale = 0;

    static const ColumnTable<EmoticomCConfig>& Columns() {
        static const ColumnTable<EmoticomCConfig> columns{
            ET_COLUMN(1, Id),  ET_COLUMN(2, Template), ET_COLUMN(3, TexturePath),
            ET_COLUMN(4, Emo), ET_COLUMN(5, Scale),
        };
        return columns;
    }
};

class EmoticomCConfigCategory final : public ConfigCategory<EmoticomCConfigCategory, EmoticomCConfig> {
public:
    static Ref<EmoticomCConfigCategory> Instance;
    EmoticomCConfigCategory() { Instance = this; }
};

// An organisation icon. Key: the icon id.
class OrganizationIconConfig final : public ConfigRow<OrganizationIconConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Icon;
    std::optional<std::string> IconCore;

    static const ColumnTable<OrganizationIconConfig>& Columns() {
        static const ColumnTable<OrganizationIconConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Icon),
            ET_COLUMN(3, IconCore),
        };
        return columns;
    }
};

class OrganizationIconConfigCategory final
    : public ConfigCategory<OrganizationIconConfigCategory, OrganizationIconConfig> {
public:
    static Ref<OrganizationIconConfigCategory> Instance;
    OrganizationIconConfigCategory() { Instance = this; }
};

// A custom analytics event. Key: the event id.
class SDKCustomEConfig final : public ConfigRow<SDKCustomEConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> CNName;
    std::optional<std::string> EventName;
    std::optional<std::string> TAEventNameStr;
    int32_t UploadWay = 0;
    std::optional<std::string> EventValue;
    int32_t UniqueWay = 0;
    int32_t UploadServer = 0;

    static const ColumnTable<SDKCustomEConfig>& Columns() {
        static const ColumnTable<SDKCustomEConfig> columns{
            ET_COLUMN(1, Id),        ET_COLUMN(2, CNName),
            ET_COLUMN(3, EventName), ET_COLUMN(4, TAEventNameStr),
            ET_COLUMN(5, UploadWay), ET_COLUMN(6, EventValue),
            ET_COLUMN(7, UniqueWay), ET_COLUMN(8, UploadServer),
        };
        return columns;
    }
};

class SDKCustomEConfigCategory final : public ConfigCategory<SDKCustomEConfigCategory, SDKCustomEConfig> {
public:
    static Ref<SDKCustomEConfigCategory> Instance;
    SDKCustomEConfigCategory() { Instance = this; }
};

// A user property of the analytics service. Key: the row id.
class TAUserEventConfig final : public ConfigRow<TAUserEventConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> CNName;
    std::optional<std::string> PropertyName;
    std::optional<std::string> PropertyType;
    std::optional<std::string> UpdateType;
    int32_t UploadServer = 0;

    static const ColumnTable<TAUserEventConfig>& Columns() {
        static const ColumnTable<TAUserEventConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(2, CNName),     ET_COLUMN(3, PropertyName),
            ET_COLUMN(4, PropertyType), ET_COLUMN(5, UpdateType), ET_COLUMN(6, UploadServer),
        };
        return columns;
    }
};

class TAUserEventConfigCategory final : public ConfigCategory<TAUserEventConfigCategory, TAUserEventConfig> {
public:
    static Ref<TAUserEventConfigCategory> Instance;
    TAUserEventConfigCategory() { Instance = this; }
};

// Lists the table classes of this domain for the type registry, in catalog order.
void RegisterTextTables(ModuleBuilder& types);

}  // namespace ET
