/*
 * Describes stored shop rows as typed C++ objects and gives each table one global access point. A
 * row class ties its members to numeric tags in Columns(), and hands itself to the ConfigRow base
 * as a template argument; the category class does the same with ConfigCategory and publishes
 * itself in Instance when constructed. Five categories also override AfterEndInit, the build hook.
 * Members derived from text columns, such as productList, hold only their defaults until that hook
 * has run, so read them afterwards.
 */
#pragma once
// Shop, box and gift tables: reward box contents, box kinds, shop offers, items and their presentation rows,
// lucky-card draws and the purchase gifts.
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
#include "tables/parsing/ConfigRecords.h"

namespace ET {

// Contents of the four shop boxes 400001 to 400004. Key: the row id.
class ShopBoxGrowUpConfig final : public ConfigRow<ShopBoxGrowUpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Arena;
    // Eight values per box start here and repeat in the same order for 400001 to 400004, with the
    // box id as the end of each member name. All of them default to 0, so a 0 read later does not
    // tell whether the value was stored as 0 or never set.
    int32_t CoinMin400001 = 0;
    int32_t CoinMax400001 = 0;
    int32_t Comm400001 = 0;
    int32_t Rare400001 = 0;
    int32_t Epic400001 = 0;
    // The Extra members are double and can hold a fraction such as 0.25, which the int32_t member
    // beside each of them cannot.
    double ExtraEpic400001 = 0;
    int32_t Legend400001 = 0;
    double ExtraLegend400001 = 0;
    int32_t CoinMin400002 = 0;
    int32_t CoinMax400002 = 0;
    int32_t Comm400002 = 0;
    int32_t Rare400002 = 0;
    int32_t Epic400002 = 0;
    double ExtraEpic400002 = 0;
    int32_t Legend400002 = 0;
    double ExtraLegend400002 = 0;
    int32_t CoinMin400003 = 0;
    int32_t CoinMax400003 = 0;
    int32_t Comm400003 = 0;
    int32_t Rare400003 = 0;
    int32_t Epic400003 = 0;
    double ExtraEpic400003 = 0;
    int32_t Legend400003 = 0;
    double ExtraLegend400003 = 0;
    // Last of the four groups. A further box would need eight more members here and eight more
    // entries in Columns(), from tag 35 on, since 34 is the highest in use.
    int32_t CoinMin400004 = 0;
    int32_t CoinMax400004 = 0;
    int32_t Comm400004 = 0;
    int32_t Rare400004 = 0;
    int32_t Epic400004 = 0;
    double ExtraEpic400004 = 0;
    int32_t Legend400004 = 0;
    double ExtraLegend400004 = 0;

    // Tags follow from the box: the group of box 400001 + n starts at 3 + 8n, after Id and Arena.
    // Legend400003 has n = 2 and is seventh in its group, so its tag is 3 + 16 + 6 = 25. Tags are
    // written out by hand, so moving a member within the class does not change its tag.
    static const ColumnTable<ShopBoxGrowUpConfig>& Columns() {
        // A static local is built on the first call and reused by later ones. The language
        // guarantees a single initialisation even when several threads make the first call
        // together.
        static const ColumnTable<ShopBoxGrowUpConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Arena),
            ET_COLUMN(3, CoinMin400001),
            ET_COLUMN(4, CoinMax400001),
            ET_COLUMN(5, Comm400001),
            ET_COLUMN(6, Rare400001),
            ET_COLUMN(7, Epic400001),
            ET_COLUMN(8, ExtraEpic400001),
            ET_COLUMN(9, Legend400001),
            ET_COLUMN(10, ExtraLegend400001),
            ET_COLUMN(11, CoinMin400002),
            ET_COLUMN(12, CoinMax400002),
            ET_COLUMN(13, Comm400002),
            ET_COLUMN(14, Rare400002),
            ET_COLUMN(15, Epic400002),
            ET_COLUMN(16, ExtraEpic400002),
            ET_COLUMN(17, Legend400002),
            ET_COLUMN(18, ExtraLegend400002),
            ET_COLUMN(19, CoinMin400003),
            ET_COLUMN(20, CoinMax400003),
            ET_COLUMN(21, Comm400003),
            ET_COLUMN(22, Rare400003),
            ET_COLUMN(23, Epic400003),
            ET_COLUMN(24, ExtraEpic400003),
            ET_COLUMN(25, Legend400003),
            ET_COLUMN(26, ExtraLegend400003),
            ET_COLUMN(27, CoinMin400004),
            ET_COLUMN(28, CoinMax400004),
            ET_COLUMN(29, Comm400004),
            ET_COLUMN(30, Rare400004),
            ET_COLUMN(31, Epic400004),
            ET_COLUMN(32, ExtraEpic400004),
            ET_COLUMN(33, Legend400004),
            ET_COLUMN(34, ExtraLegend400004),
        };
        // The reference stays valid after the call, because the static table lives until the
        // program ends.
        return columns;
    }
};

// Passing both itself and its row type to the base lets the shared table code name the two types
// at compile time. The other categories here follow the same pattern, each with its own base
// instantiation.
class ShopBoxGrowUpConfigCategory final
    : public ConfigCategory<ShopBoxGrowUpConfigCategory, ShopBoxGrowUpConfig> {
public:
    // Declared per category rather than shared, so constructing one kind of table leaves the
    // Instance of the others alone.
    static Ref<ShopBoxGrowUpConfigCategory> Instance;
    // The base part is already constructed when this body runs. Constructing a second object of
    // this class redirects Instance to it, so callers see the table built last.
    ShopBoxGrowUpConfigCategory() { Instance = this; }
};

// Contents of the battle boxes. Key: the row id.
class BattleBoxGrowUpConfig final : public ConfigRow<BattleBoxGrowUpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Arena;
    // Ten boxes use the eight-value layout of the shop boxes: 400005 to 400012, then 400014 and
    // 400015. There are no members for 400013, so code that counts through the ids has to skip it.
    int32_t CoinMin400005 = 0;
    int32_t CoinMax400005 = 0;
    int32_t Comm400005 = 0;
    int32_t Rare400005 = 0;
    int32_t Epic400005 = 0;
    double ExtraEpic400005 = 0;
    int32_t Legend400005 = 0;
    double ExtraLegend400005 = 0;
    int32_t CoinMin400006 = 0;
    int32_t CoinMax400006 = 0;
    int32_t Comm400006 = 0;
    int32_t Rare400006 = 0;
    int32_t Epic400006 = 0;
    double ExtraEpic400006 = 0;
    int32_t Legend400006 = 0;
    double ExtraLegend400006 = 0;
    int32_t CoinMin400007 = 0;
    int32_t CoinMax400007 = 0;
    int32_t Comm400007 = 0;
    int32_t Rare400007 = 0;
    int32_t Epic400007 = 0;
    double ExtraEpic400007 = 0;
    int32_t Legend400007 = 0;
    double ExtraLegend400007 = 0;
    int32_t CoinMin400008 = 0;
    int32_t CoinMax400008 = 0;
    int32_t Comm400008 = 0;
    int32_t Rare400008 = 0;
    int32_t Epic400008 = 0;
    double ExtraEpic400008 = 0;
    int32_t Legend400008 = 0;
    double ExtraLegend400008 = 0;
    int32_t CoinMin400009 = 0;
    int32_t CoinMax400009 = 0;
    int32_t Comm400009 = 0;
    int32_t Rare400009 = 0;
    int32_t Epic400009 = 0;
    double ExtraEpic400009 = 0;
    int32_t Legend400009 = 0;
    double ExtraLegend400009 = 0;
    int32_t CoinMin400010 = 0;
    int32_t CoinMax400010 = 0;
    int32_t Comm400010 = 0;
    int32_t Rare400010 = 0;
    int32_t Epic400010 = 0;
    double ExtraEpic400010 = 0;
    int32_t Legend400010 = 0;
    double ExtraLegend400010 = 0;
    int32_t CoinMin400011 = 0;
    int32_t CoinMax400011 = 0;
    int32_t Comm400011 = 0;
    int32_t Rare400011 = 0;
    int32_t Epic400011 = 0;
    double ExtraEpic400011 = 0;
    int32_t Legend400011 = 0;
    double ExtraLegend400011 = 0;
    int32_t CoinMin400012 = 0;
    int32_t CoinMax400012 = 0;
    int32_t Comm400012 = 0;
    int32_t Rare400012 = 0;
    int32_t Epic400012 = 0;
    double ExtraEpic400012 = 0;
    int32_t Legend400012 = 0;
    double ExtraLegend400012 = 0;
    // The box id jumps by two here while the tags run on: ExtraLegend400012 has tag 66 and
    // CoinMin400014 has tag 67.
    int32_t CoinMin400014 = 0;
    int32_t CoinMax400014 = 0;
    int32_t Comm400014 = 0;
    int32_t Rare400014 = 0;
    int32_t Epic400014 = 0;
    double ExtraEpic400014 = 0;
    int32_t Legend400014 = 0;
    double ExtraLegend400014 = 0;
    int32_t CoinMin400015 = 0;
    int32_t CoinMax400015 = 0;
    int32_t Comm400015 = 0;
    int32_t Rare400015 = 0;
    int32_t Epic400015 = 0;
    double ExtraEpic400015 = 0;
    int32_t Legend400015 = 0;
    double ExtraLegend400015 = 0;
    // The eight-value layout ends here. Box 401001 has four values, 401002 and 401101 have three
    // each and 401102 has two, twelve in all, so their tags have to be looked up and cannot be
    // computed from the id.
    int32_t CoinMin401001 = 0;
    int32_t CoinMax401001 = 0;
    int32_t DiamondMin401001 = 0;
    int32_t DiamondMax401001 = 0;
    int32_t Rare401002 = 0;
    int32_t CreamMin401002 = 0;
    int32_t CreamMax401002 = 0;
    int32_t Rare401101 = 0;
    int32_t CreamMin401101 = 0;
    int32_t CreamMax401101 = 0;
    // This box has no Min and Max pair, unlike the three before it.
    int32_t Rare401102 = 0;
    int32_t Epic401102 = 0;

    // For boxes 400005 to 400012 the group of box 400005 + n starts at tag 3 + 8n. After the gap
    // in the ids the formula is one group too high: 400014 gives n = 9 and 3 + 72 = 75, which is
    // CoinMin400015, while CoinMin400014 is 67. The ten regular groups fill tags 3 to 82 and the
    // irregular boxes 83 to 94.
    static const ColumnTable<BattleBoxGrowUpConfig>& Columns() {
        static const ColumnTable<BattleBoxGrowUpConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Arena),
            ET_COLUMN(3, CoinMin400005),
            ET_COLUMN(4, CoinMax400005),
            ET_COLUMN(5, Comm400005),
            ET_COLUMN(6, Rare400005),
            ET_COLUMN(7, Epic400005),
            ET_COLUMN(8, ExtraEpic400005),
            ET_COLUMN(9, Legend400005),
            ET_COLUMN(10, ExtraLegend400005),
            ET_COLUMN(11, CoinMin400006),
            ET_COLUMN(12, CoinMax400006),
            ET_COLUMN(13, Comm400006),
            ET_COLUMN(14, Rare400006),
            ET_COLUMN(15, Epic400006),
            ET_COLUMN(16, ExtraEpic400006),
            ET_COLUMN(17, Legend400006),
            ET_COLUMN(18, ExtraLegend400006),
            ET_COLUMN(19, CoinMin400007),
            ET_COLUMN(20, CoinMax400007),
            ET_COLUMN(21, Comm400007),
            ET_COLUMN(22, Rare400007),
            ET_COLUMN(23, Epic400007),
            ET_COLUMN(24, ExtraEpic400007),
            ET_COLUMN(25, Legend400007),
            ET_COLUMN(26, ExtraLegend400007),
            ET_COLUMN(27, CoinMin400008),
            ET_COLUMN(28, CoinMax400008),
            ET_COLUMN(29, Comm400008),
            ET_COLUMN(30, Rare400008),
            ET_COLUMN(31, Epic400008),
            ET_COLUMN(32, ExtraEpic400008),
            ET_COLUMN(33, Legend400008),
            ET_COLUMN(34, ExtraLegend400008),
            ET_COLUMN(35, CoinMin400009),
            ET_COLUMN(36, CoinMax400009),
            ET_COLUMN(37, Comm400009),
            ET_COLUMN(38, Rare400009),
            ET_COLUMN(39, Epic400009),
            ET_COLUMN(40, ExtraEpic400009),
            ET_COLUMN(41, Legend400009),
            ET_COLUMN(42, ExtraLegend400009),
            ET_COLUMN(43, CoinMin400010),
            ET_COLUMN(44, CoinMax400010),
            ET_COLUMN(45, Comm400010),
            ET_COLUMN(46, Rare400010),
            ET_COLUMN(47, Epic400010),
            ET_COLUMN(48, ExtraEpic400010),
            ET_COLUMN(49, Legend400010),
            ET_COLUMN(50, ExtraLegend400010),
            ET_COLUMN(51, CoinMin400011),
            ET_COLUMN(52, CoinMax400011),
            ET_COLUMN(53, Comm400011),
            ET_COLUMN(54, Rare400011),
            ET_COLUMN(55, Epic400011),
            ET_COLUMN(56, ExtraEpic400011),
            ET_COLUMN(57, Legend400011),
            ET_COLUMN(58, ExtraLegend400011),
            ET_COLUMN(59, CoinMin400012),
            ET_COLUMN(60, CoinMax400012),
            ET_COLUMN(61, Comm400012),
            ET_COLUMN(62, Rare400012),
            ET_COLUMN(63, Epic400012),
            ET_COLUMN(64, ExtraEpic400012),
            ET_COLUMN(65, Legend400012),
            ET_COLUMN(66, ExtraLegend400012),
            ET_COLUMN(67, CoinMin400014),
            ET_COLUMN(68, CoinMax400014),
            ET_COLUMN(69, Comm400014),
            ET_COLUMN(70, Rare400014),
            ET_COLUMN(71, Epic400014),
            ET_COLUMN(72, ExtraEpic400014),
            ET_COLUMN(73, Legend400014),
            ET_COLUMN(74, ExtraLegend400014),
            ET_COLUMN(75, CoinMin400015),
            ET_COLUMN(76, CoinMax400015),
            ET_COLUMN(77, Comm400015),
            ET_COLUMN(78, Rare400015),
            ET_COLUMN(79, Epic400015),
            ET_COLUMN(80, ExtraEpic400015),
            ET_COLUMN(81, Legend400015),
            ET_COLUMN(82, ExtraLegend400015),
            ET_COLUMN(83, CoinMin401001),
            ET_COLUMN(84, CoinMax401001),
            ET_COLUMN(85, DiamondMin401001),
            ET_COLUMN(86, DiamondMax401001),
            ET_COLUMN(87, Rare401002),
            ET_COLUMN(88, CreamMin401002),
            ET_COLUMN(89, CreamMax401002),
            ET_COLUMN(90, Rare401101),
            ET_COLUMN(91, CreamMin401101),
            ET_COLUMN(92, CreamMax401101),
            ET_COLUMN(93, Rare401102),
            ET_COLUMN(94, Epic401102),
        };
        return columns;
    }
};

// A box id selects a group of columns, not a row, since rows are keyed by row id. Boxes 400001 to
// 400004 are found in ShopBoxGrowUpConfigCategory instead.
class BattleBoxGrowUpConfigCategory final
    : public ConfigCategory<BattleBoxGrowUpConfigCategory, BattleBoxGrowUpConfig> {
public:
    static Ref<BattleBoxGrowUpConfigCategory> Instance;
    BattleBoxGrowUpConfigCategory() { Instance = this; }
};

// A box kind. Key: the box id.
class BoxConfigConfig final : public ConfigRow<BoxConfigConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t boxType = 0;
    int32_t times = 0;
    // The pair payType and payValue comes back in several offer rows below. Each row class
    // declares its own copy, so a change of type or default here does not reach the others.
    int32_t payType = 0;
    int32_t payValue = 0;
    // Optional text keeps "no value" apart from an empty string. Test it before dereferencing,
    // because reading an empty optional with * is undefined behaviour.
    std::optional<std::string> desc;
    // A separate column from desc, with its own tag; setting one leaves the other as it was.
    int32_t DescId = 0;

    // Tags 1 to 7 are all taken, reading each source line from left to right, so a new column
    // would start at 8.
    static const ColumnTable<BoxConfigConfig>& Columns() {
        static const ColumnTable<BoxConfigConfig> columns{
            ET_COLUMN(1, Id),       ET_COLUMN(2, boxType), ET_COLUMN(3, times),  ET_COLUMN(4, payType),
            ET_COLUMN(5, payValue), ET_COLUMN(6, desc),    ET_COLUMN(7, DescId),
        };
        return columns;
    }
};

// The doubled word is correct: a category is named after its row class plus "Category", and the
// row class is BoxConfigConfig.
class BoxConfigConfigCategory final : public ConfigCategory<BoxConfigConfigCategory, BoxConfigConfig> {
public:
    static Ref<BoxConfigConfigCategory> Instance;
    BoxConfigConfigCategory() { Instance = this; }
};

// Goods bought with real money. Key: the goods id.
class CashPaidGoodsConfig final : public ConfigRow<CashPaidGoodsConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Type = 0;
    int32_t payType = 0;
    int32_t payValue = 0;
    // Raw column text from which productList is built. The list is a separate object, so changing
    // this string after the hook has run does not update it.
    std::optional<std::string> product;
    std::optional<std::string> Source;
    std::optional<std::string> OutProductID;
    std::optional<std::string> SalePlace;
    int32_t NameStrId = 0;

    // Filled by the table's build hook; not columns, never serialised.
    std::vector<Prop> productList;  // from product

    // Tag 2 is not used, so position and tag differ: Type is the second entry but has tag 3. Keep
    // the gap when editing, because closing it would give every later column a different tag. The
    // derived productList is left out on purpose, as it is not a column.
    static const ColumnTable<CashPaidGoodsConfig>& Columns() {
        static const ColumnTable<CashPaidGoodsConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(3, Type),      ET_COLUMN(4, payType),
            ET_COLUMN(5, payValue),     ET_COLUMN(6, product),   ET_COLUMN(7, Source),
            ET_COLUMN(8, OutProductID), ET_COLUMN(9, SalePlace), ET_COLUMN(10, NameStrId),
        };
        return columns;
    }
};

class CashPaidGoodsConfigCategory final
    : public ConfigCategory<CashPaidGoodsConfigCategory, CashPaidGoodsConfig> {
public:
    static Ref<CashPaidGoodsConfigCategory> Instance;
    CashPaidGoodsConfigCategory() { Instance = this; }

    // Fills productList from product. The list is a plain vector, so an empty one looks the same
    // before the hook has run and after a product that gave no items.
    void AfterEndInit() override;
};

// A daily shop offer. Key: the offer id.
class DailyGoodsConfig final : public ConfigRow<DailyGoodsConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t level = 0;
    // Unlike the Weight of PropConfig, which is int32_t, this one is double. Storing it in an
    // integer on the way would drop the fraction.
    double weight = 0;
    int32_t lockReward = 0;
    int32_t payType = 0;
    int32_t accountLevel = 0;
    // Lower-case product is the column text and upper-case Product the value parsed from it. Only
    // the first letter differs, and mixing them up shows as a type error at best.
    std::optional<std::string> product;
    std::optional<std::string> desc;

    // Filled by the table's build hook; not columns, never serialised.
    DailyGoodProp Product;  // from product

    // Tag 7 must keep naming the lower-case product. The parsed Product is rebuilt by the hook and
    // has no tag.
    static const ColumnTable<DailyGoodsConfig>& Columns() {
        static const ColumnTable<DailyGoodsConfig> columns{
            ET_COLUMN(1, Id),         ET_COLUMN(2, level),   ET_COLUMN(3, weight),
            ET_COLUMN(4, lockReward), ET_COLUMN(5, payType), ET_COLUMN(6, accountLevel),
            ET_COLUMN(7, product),    ET_COLUMN(8, desc),
        };
        return columns;
    }
};

class DailyGoodsConfigCategory final : public ConfigCategory<DailyGoodsConfigCategory, DailyGoodsConfig> {
public:
    static Ref<DailyGoodsConfigCategory> Instance;
    DailyGoodsConfigCategory() { Instance = this; }

    // Each row gets a single DailyGoodProp here, where a CashPaidGoodsConfig row gets a list.
    // Product is not optional, so before this hook has run a reader sees a default value with
    // nothing to mark it as unparsed.
    void AfterEndInit() override;
};

// A coin offer. Key: the offer id.
class SaleCoinsConfig final : public ConfigRow<SaleCoinsConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t payType = 0;
    int32_t payValue = 0;
    // Stays as text: the row has no parsed counterpart and its category does not override
    // AfterEndInit, so whoever needs the contents has to interpret the string.
    std::optional<std::string> product;

    // Tags count only within one row class. Tag 4 is product here, but desc in ShopEmoConfig and
    // payType in CashPaidGoodsConfig, so entries cannot be copied between tables without checking
    // their numbers.
    static const ColumnTable<SaleCoinsConfig>& Columns() {
        static const ColumnTable<SaleCoinsConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, payType),
            ET_COLUMN(3, payValue),
            ET_COLUMN(4, product),
        };
        return columns;
    }
};

class SaleCoinsConfigCategory final : public ConfigCategory<SaleCoinsConfigCategory, SaleCoinsConfig> {
public:
    static Ref<SaleCoinsConfigCategory> Instance;
    SaleCoinsConfigCategory() { Instance = this; }
};

// An emoticon offer. Key: the offer id.
class ShopEmoConfig final : public ConfigRow<ShopEmoConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t payType = 0;
    int32_t payValue = 0;
    // The row has no product column, so apart from this text and the payment pair only the offer
    // id tells what is offered.
    std::optional<std::string> desc;

    static const ColumnTable<ShopEmoConfig>& Columns() {
        static const ColumnTable<ShopEmoConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, payType),
            ET_COLUMN(3, payValue),
            ET_COLUMN(4, desc),
        };
        return columns;
    }
};

// No build hook is overridden, as the row consists of columns alone.
class ShopEmoConfigCategory final : public ConfigCategory<ShopEmoConfigCategory, ShopEmoConfig> {
public:
    static Ref<ShopEmoConfigCategory> Instance;
    ShopEmoConfigCategory() { Instance = this; }
};

// An item exchange offer. Key: the offer id.
class PropExchangeConfig final : public ConfigRow<PropExchangeConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t payType = 0;
    int32_t payValue = 0;
    // Kept as raw text, as in SaleCoinsConfig, with no parsed member beside it.
    std::optional<std::string> product;
    int32_t saleType = 0;

    // The five columns use tags 1 to 5 without a gap, and saleType comes last although it is a
    // plain number like payType.
    static const ColumnTable<PropExchangeConfig>& Columns() {
        static const ColumnTable<PropExchangeConfig> columns{
            ET_COLUMN(1, Id),      ET_COLUMN(2, payType),  ET_COLUMN(3, payValue),
            ET_COLUMN(4, product), ET_COLUMN(5, saleType),
        };
        return columns;
    }
};

class PropExchangeConfigCategory final
    : public ConfigCategory<PropExchangeConfigCategory, PropExchangeConfig> {
public:
    static Ref<PropExchangeConfigCategory> Instance;
    PropExchangeConfigCategory() { Instance = this; }
};

// An item (prop). Key: the item id.
class PropConfig final : public ConfigRow<PropConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Describe;
    // The text columns of an item are independent optionals, so one may be present while another
    // is missing; test each one by itself.
    std::optional<std::string> GetWay;
    std::optional<std::string> Uses;
    std::optional<std::string> UnlockCondition;
    int32_t Worth = 0;
    int32_t upperLimit = 0;
    int32_t AttachedAvatarID = 0;
    std::optional<std::string> Notes;
    int32_t Rarity = 0;
    int32_t Weight = 0;
    int32_t TimeLimit = 0;
    // The five StrId members are numbers with columns of their own. Four have a text member of
    // similar name, though not always spelled alike: Describe and DescStrId, Uses and UseStrId.
    // NameStrId has no such text in this row.
    int32_t NameStrId = 0;
    int32_t DescStrId = 0;
    int32_t GetWayStrId = 0;
    int32_t UseStrId = 0;
    int32_t UnlockConditionStrId = 0;

    // Tags 2 and 3 are not used, so the seventeen columns are tag 1 and tags 4 to 19. From the
    // second entry on, the tag is the position plus two: Worth is sixth and has tag 8.
    static const ColumnTable<PropConfig>& Columns() {
        static const ColumnTable<PropConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(4, Describe),
            ET_COLUMN(5, GetWay),
            ET_COLUMN(6, Uses),
            ET_COLUMN(7, UnlockCondition),
            ET_COLUMN(8, Worth),
            ET_COLUMN(9, upperLimit),
            ET_COLUMN(10, AttachedAvatarID),
            ET_COLUMN(11, Notes),
            ET_COLUMN(12, Rarity),
            ET_COLUMN(13, Weight),
            ET_COLUMN(14, TimeLimit),
            ET_COLUMN(15, NameStrId),
            ET_COLUMN(16, DescStrId),
            ET_COLUMN(17, GetWayStrId),
            ET_COLUMN(18, UseStrId),
            ET_COLUMN(19, UnlockConditionStrId),
        };
        return columns;
    }
};

class PropConfigCategory final : public ConfigCategory<PropConfigCategory, PropConfig> {
public:
    static Ref<PropConfigCategory> Instance;
    PropConfigCategory() { Instance = this; }

    // PropConfig declares no member outside its columns, so unlike the other hooks in this header
    // this one has no derived field in the row to fill.
    void AfterEndInit() override;
};

// Presentation data of an item. Key: the item id.
class PropCConfig final : public ConfigRow<PropCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Icon;
    int32_t Type = 0;
    std::optional<std::string> ModelIcon;
    // Stored as int32_t rather than bool, so values other than 0 and 1 also fit.
    int32_t IsMultilingual = 0;

    static const ColumnTable<PropCConfig>& Columns() {
        static const ColumnTable<PropCConfig> columns{
            ET_COLUMN(1, Id),        ET_COLUMN(2, Icon),           ET_COLUMN(3, Type),
            ET_COLUMN(4, ModelIcon), ET_COLUMN(5, IsMultilingual),
        };
        return columns;
    }
};

// Shares its key, the item id, with PropConfigCategory but is a table of its own. A row found in
// one does not prove that the other has a row for the same item.
class PropCConfigCategory final : public ConfigCategory<PropCConfigCategory, PropCConfig> {
public:
    static Ref<PropCConfigCategory> Instance;
    PropCConfigCategory() { Instance = this; }
};

// A lucky-card draw with four card slots. Key: the draw id.
class LuckCardConfig final : public ConfigRow<LuckCardConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> cards1;
    // The four slots are separate optionals, so a draw can lack the text of one slot and still
    // have the others.
    std::optional<std::string> cards2;
    std::optional<std::string> cards3;
    std::optional<std::string> cards4;

    // Filled by the table's build hook; not columns, never serialised.
    Prop Cards1;  // from cards1
    // Only the capital letter separates the parsed Cards members from the raw cards columns. They
    // are plain values, not optionals.
    Prop Cards2;  // from cards2
    Prop Cards3;  // from cards3
    Prop Cards4;  // from cards4

    // The tag is the slot number plus one, because Id takes tag 1: cards1 has tag 2 and cards4 has
    // tag 5.
    static const ColumnTable<LuckCardConfig>& Columns() {
        static const ColumnTable<LuckCardConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, cards1), ET_COLUMN(3, cards2),
            ET_COLUMN(4, cards3), ET_COLUMN(5, cards4),
        };
        return columns;
    }
};

class LuckCardConfigCategory final : public ConfigCategory<LuckCardConfigCategory, LuckCardConfig> {
public:
    static Ref<LuckCardConfigCategory> Instance;
    LuckCardConfigCategory() { Instance = this; }

    // Derives Cards1 to Cards4 from the four text columns. A Prop member cannot say that its slot
    // had no text; to find that out, test the matching cards optional.
    void AfterEndInit() override;
};

// An accumulated-purchase gift. Key: the gift id.
class OptAccumulateChargeGiftConfig final : public ConfigRow<OptAccumulateChargeGiftConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameZh;
    std::optional<std::string> NameEng;
    int32_t IsLimitTime = 0;
    int32_t OneScoreValue = 0;

    // Tags jump from 4 to 7, so OneScoreValue is the fifth entry but not tag 5. A new column
    // should not take a number just because it looks like the next position.
    static const ColumnTable<OptAccumulateChargeGiftConfig>& Columns() {
        static const ColumnTable<OptAccumulateChargeGiftConfig> columns{
            ET_COLUMN(1, Id),          ET_COLUMN(2, NameZh),        ET_COLUMN(3, NameEng),
            ET_COLUMN(4, IsLimitTime), ET_COLUMN(7, OneScoreValue),
        };
        return columns;
    }
};

class OptAccumulateChargeGiftConfigCategory final
    : public ConfigCategory<OptAccumulateChargeGiftConfigCategory, OptAccumulateChargeGiftConfig> {
public:
    static Ref<OptAccumulateChargeGiftConfigCategory> Instance;
    OptAccumulateChargeGiftConfigCategory() { Instance = this; }
};

// A sign-in activity. Key: the activity id.
class OptActivitySignInConfig final : public ConfigRow<OptActivitySignInConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameEng;
    int32_t BattleProduceBox = 0;

    // The three columns have tags 1, 4 and 9. With gaps this wide the tag has to be read from the
    // entry and cannot be counted.
    static const ColumnTable<OptActivitySignInConfig>& Columns() {
        static const ColumnTable<OptActivitySignInConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(4, NameEng),
            ET_COLUMN(9, BattleProduceBox),
        };
        return columns;
    }
};

class OptActivitySignInConfigCategory final
    : public ConfigCategory<OptActivitySignInConfigCategory, OptActivitySignInConfig> {
public:
    static Ref<OptActivitySignInConfigCategory> Instance;
    OptActivitySignInConfigCategory() { Instance = this; }
};

// A first-purchase gift. Key: the gift id.
class OptFirstChargeGiftConfig final : public ConfigRow<OptFirstChargeGiftConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameZh;
    std::optional<std::string> NameEng;
    int32_t payValue = 0;

    // Tags 4 to 6 are not used. The member name payValue recurs with other tags elsewhere, such as
    // 3 in SaleCoinsConfig and 5 in BoxConfigConfig.
    static const ColumnTable<OptFirstChargeGiftConfig>& Columns() {
        static const ColumnTable<OptFirstChargeGiftConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, NameZh),
            ET_COLUMN(3, NameEng),
            ET_COLUMN(7, payValue),
        };
        return columns;
    }
};

class OptFirstChargeGiftConfigCategory final
    : public ConfigCategory<OptFirstChargeGiftConfigCategory, OptFirstChargeGiftConfig> {
public:
    static Ref<OptFirstChargeGiftConfigCategory> Instance;
    OptFirstChargeGiftConfigCategory() { Instance = this; }
};

// A limited-time gift. Key: the gift id.
class OptLimitedTimeGiftConfig final : public ConfigRow<OptLimitedTimeGiftConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameZh;
    std::optional<std::string> NameEng;
    int32_t IsLimitTime = 0;
    // A bare number without a unit in its type, and nothing in this class ties it to IsLimitTime:
    // either can be non-zero while the other is 0.
    int32_t Duration = 0;
    int32_t LimitCard = 0;
    int32_t RewardKey = 0;
    int32_t NameStrId = 0;

    // Here the tags run from 1 to 8 without a gap, unlike in the other gift tables, so 9 would be
    // the next one.
    static const ColumnTable<OptLimitedTimeGiftConfig>& Columns() {
        static const ColumnTable<OptLimitedTimeGiftConfig> columns{
            ET_COLUMN(1, Id),          ET_COLUMN(2, NameZh),    ET_COLUMN(3, NameEng),
            ET_COLUMN(4, IsLimitTime), ET_COLUMN(5, Duration),  ET_COLUMN(6, LimitCard),
            ET_COLUMN(7, RewardKey),   ET_COLUMN(8, NameStrId),
        };
        return columns;
    }
};

class OptLimitedTimeGiftConfigCategory final
    : public ConfigCategory<OptLimitedTimeGiftConfigCategory, OptLimitedTimeGiftConfig> {
public:
    static Ref<OptLimitedTimeGiftConfigCategory> Instance;
    OptLimitedTimeGiftConfigCategory() { Instance = this; }
};

// A special gift with per-key purchase limits. Key: the gift id.
class OptSpecialGiftConfig final : public ConfigRow<OptSpecialGiftConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameZh;
    std::optional<std::string> NameEng;
    // Raw text behind giftKeyList. Read the parsed list for the entries and this string only for
    // the stored form.
    std::optional<std::string> RewardKeyList;
    // The one column in this header that holds a list directly, with no text to parse. An empty
    // vector can mean that the column was absent or that it held no numbers.
    std::vector<int32_t> Value;
    int32_t NameStrId = 0;

    // Filled by the table's build hook; not columns, never serialised.
    // from RewardKeyList; none until the hook has parsed it
    std::optional<std::vector<OptSpecialGiftKeyList>> giftKeyList;

    // Tags 4 to 6 are skipped: RewardKeyList is the fourth entry and has tag 7. The parsed
    // giftKeyList has no entry, since it is derived from that column.
    static const ColumnTable<OptSpecialGiftConfig>& Columns() {
        static const ColumnTable<OptSpecialGiftConfig> columns{
            ET_COLUMN(1, Id),    ET_COLUMN(2, NameZh),    ET_COLUMN(3, NameEng), ET_COLUMN(7, RewardKeyList),
            ET_COLUMN(8, Value), ET_COLUMN(9, NameStrId),
        };
        return columns;
    }
};

class OptSpecialGiftConfigCategory final
    : public ConfigCategory<OptSpecialGiftConfigCategory, OptSpecialGiftConfig> {
public:
    static Ref<OptSpecialGiftConfigCategory> Instance;
    OptSpecialGiftConfigCategory() { Instance = this; }

    // Sets giftKeyList from RewardKeyList. As the member is an optional vector, a reader can tell
    // "not parsed" (no value) from "parsed, but without entries" (an empty vector), which
    // productList in CashPaidGoodsConfig cannot express.
    void AfterEndInit() override;
};

// Lists the table classes of this domain for the type registry, in catalog order.
void RegisterShopTables(ModuleBuilder& types);

}  // namespace ET
