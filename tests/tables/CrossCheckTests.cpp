// The table codec against an independent implementation: libprotobuf's own reflection over the
// classes protoc generates from the printed schema. Every one of the 82 tables is encoded by
// libprotobuf and decoded by us (and the reverse), with negative integers, absent and empty texts,
// lists, and unknown fields of every wire type; packed lists, repeated scalars and wire-type
// mismatches are checked against libprotobuf on hand-written bytes.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>

#include "TablesTestSupport.h"
#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "tables.pb.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Units.h"
#include "tables/framework/TableErrors.h"

namespace ET::Tests {
namespace {

namespace pb = google::protobuf;
using pb::io::CodedOutputStream;

// Collects the schema of each resident type that carries ConfigAttribute, in the order GetTypes
// lists them. The vector holds pointers to the objects TableSchema::Of refers to, so it owns
// nothing.
std::vector<const TableSchema*> AllSchemas() {
    std::vector<const TableSchema*> schemas;
    for (const Type* type : ResidentModules::FromHotFix().GetTypes())
        if (type->IsDefined(TypeOf<ConfigAttribute>())) schemas.push_back(&TableSchema::Of(*type));
    return schemas;
}

// Builds an empty libprotobuf message by looking its name up at run time among the protoc classes
// linked into the test. The prototype belongs to the factory; New makes a separate instance, which
// the caller owns. An unknown name gives null.
std::unique_ptr<pb::Message> NewReference(const std::string& messageName) {
    const pb::Descriptor* descriptor =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName("tessel_pb." + messageName);
    if (!descriptor) return nullptr;
    return std::unique_ptr<pb::Message>(
        pb::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
}

// Half of the draws come from the edge list, the rest are raw 32-bit values. The edges sit where
// the encoding changes length: 127 fits one varint byte, 128 needs two, and a negative number
// takes ten.
int32_t RandomInt(std::mt19937& rng) {
    static const int32_t edges[] = {0, 1, -1, 127, 128, -128, INT_MAX, INT_MIN, 300000, -500001};
    return rng() % 2 ? edges[rng() % std::size(edges)] : int32_t(rng());
}

// Covers an empty text, plain ASCII, text that looks like JSON, multi-byte UTF-8, and 300
// characters, a length above 127 whose prefix takes two bytes.
std::string RandomText(std::mt19937& rng) {
    static const std::string texts[] = {
        "", "a", "[{'id':1}]", "\xE2\x80\x99quoted\xE2\x80\x99", "多语言", std::string(300, 'x')};
    return texts[rng() % std::size(texts)];
}

// Adds one field of each wire type under numbers from 1000 up, which must not collide with real
// columns. The group holds a field numbered 1, so a decoder that skips only the group's start tag
// would take its content for a field of the enclosing message.
void AddUnknownFields(pb::UnknownFieldSet& unknown, std::mt19937& rng) {
    unknown.AddVarint(1000 + int(rng() % 50), uint64_t(int64_t(-7)));
    unknown.AddLengthDelimited(1100, "skipped");
    unknown.AddFixed32(1101, 0xDEADBEEF);
    unknown.AddFixed64(1102, 42);
    unknown.AddGroup(1103)->AddVarint(1, 2);
}

// One row with random values (Id = id), every field set or absent at random.
void FillRow(pb::Message& row, int32_t id, std::mt19937& rng) {
    const pb::Descriptor* d = row.GetDescriptor();
    const pb::Reflection* r = row.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const pb::FieldDescriptor* f = d->field(i);
        if (f->is_repeated()) {
            // Zero to three elements, so empty lists occur too. All repeated fields are filled as
            // int32; a repeated column of another type would need its own branch.
            for (int n = int(rng() % 4); n > 0; --n)
                r->AddInt32(&row, f, RandomInt(rng));
        } else if (f->name() == "Id") {
            // Id is the exception to the random absence: it is set in each row, and the callers
            // count it up from 1 so that rows stay distinct.
            r->SetInt32(&row, f, id);
        } else if (rng() % 3 != 0) {
            // Reached for about two thirds of the remaining fields; the others stay absent, which
            // exercises defaults and missing texts.
            switch (f->cpp_type()) {
                case pb::FieldDescriptor::CPPTYPE_INT32:
                    r->SetInt32(&row, f, RandomInt(rng));
                    break;
                case pb::FieldDescriptor::CPPTYPE_DOUBLE:
                    // Dividing by 7 gives fractions that mostly have no exact binary form, so a
                    // loss of precision on the way would show in the comparison.
                    r->SetDouble(&row, f, rng() % 4 == 0 ? -0.0 : double(int32_t(rng())) / 7.0);
                    break;
                case pb::FieldDescriptor::CPPTYPE_STRING:
                    r->SetString(&row, f, RandomText(rng));
                    break;
                default:
                    // FAIL returns from this helper only, and the calling test goes on with a
                    // partly filled row, though it is already marked as failed.
                    FAIL() << "unexpected field type in " << f->full_name();
            }
        }
    }
    AddUnknownFields(*r->MutableUnknownFields(&row), rng);
}

// The rows of a reference table message as our tables render them.
nlohmann::ordered_json Expected(const pb::Message& table, const TableSchema& schema) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    const pb::FieldDescriptor* list = table.GetDescriptor()->FindFieldByName("list");
    const pb::Reflection* tr = table.GetReflection();
    for (int i = 0; i < tr->FieldSize(table, list); ++i) {
        const pb::Message& row = tr->GetRepeatedMessage(table, list, i);
        const pb::Reflection* r = row.GetReflection();
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        // The schema's columns drive the loop, not the descriptor's fields. Keys are inserted in
        // column order, and ordered_json compares objects in that order, so RowsToJson has to emit
        // its keys the same way.
        for (const ColumnInfo& column : schema.Columns()) {
            const pb::FieldDescriptor* f = row.GetDescriptor()->FindFieldByName(std::string(column.Name));
            const std::string name(column.Name);
            switch (column.Kind) {
                case ColumnKind::Int32:
                    // No presence check here: reflection returns the default for an absent field,
                    // so a missing number is rendered as 0, just like one that was written as 0.
                    object[name] = r->GetInt32(row, f);
                    break;
                case ColumnKind::Double:
                    object[name] = r->GetDouble(row, f);
                    break;
                case ColumnKind::Text:
                    // Texts do keep their presence: an absent one gets no key at all, while one
                    // set to empty appears as "".
                    if (r->HasField(row, f)) object[name] = r->GetString(row, f);
                    break;
                case ColumnKind::Int32List: {
                    nlohmann::ordered_json values = nlohmann::ordered_json::array();
                    for (int k = 0; k < r->FieldSize(row, f); ++k)
                        values.push_back(r->GetRepeatedInt32(row, f, k));
                    // A list column is rendered even when it has no elements, as [].
                    object[name] = values;
                    break;
                }
            }
        }
        rows.push_back(object);
    }
    return rows;
}

// Our table decoded from bytes without EndInit: the rows as read, no keys, no hooks.
Ref<ProtoObject> Decode(const TableSchema& schema, const std::string& bytes) {
    Ref<Object> made = schema.TableType().CreateInstance();
    Ref<ProtoObject> table(dynamic_cast<ProtoObject*>(made.get()));
    // Refused bytes are expected to surface from here as TableFormatException, which the damage
    // test catches.
    table->MergeFrom(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return table;
}

// Rows go from libprotobuf to bytes to our table, and then back the other way. The JSON rendering
// of the reference is the common yardstick for our reading, for libprotobuf's reading of our
// output, and for our reading of our own output.
TEST(WireCrossCheck, EveryTableReadsWhatLibprotobufWritesAndWritesWhatItReads) {
    std::mt19937 rng(20261223);
    const auto schemas = AllSchemas();
    // Stops an empty or shortened list from passing the loop unnoticed. Adding or removing a table
    // means changing this number.
    ASSERT_EQ(schemas.size(), 82u);
    for (const TableSchema* schema : schemas) {
        SCOPED_TRACE(schema->TableName());
        auto reference = NewReference(schema->TableName());
        ASSERT_NE(reference, nullptr) << "protoc generated no class for the table";
        const pb::FieldDescriptor* list = reference->GetDescriptor()->FindFieldByName("list");
        for (int32_t id = 1; id <= 6; ++id)
            FillRow(*reference->GetReflection()->AddMessage(reference.get(), list), id, rng);
        // A table-level field 1 with the wrong wire type is skipped, as libprotobuf does.
        reference->GetReflection()->MutableUnknownFields(reference.get())->AddVarint(1, 3);
        AddUnknownFields(*reference->GetReflection()->MutableUnknownFields(reference.get()), rng);
        const std::string bytes = reference->SerializeAsString();

        Ref<ProtoObject> ours = Decode(*schema, bytes);
        const auto expected = Expected(*reference, *schema);
        // Nothing written from a misread table is worth checking, so a mismatch ends the whole
        // test, later tables included.
        ASSERT_EQ(schema->RowsToJson(*ours), expected);

        std::vector<uint8_t> written;
        ours->WriteTo(written);
        auto reread = NewReference(schema->TableName());
        ASSERT_TRUE(reread->ParseFromArray(written.data(), int(written.size())));
        EXPECT_EQ(Expected(*reread, *schema), expected);
        // The unknown fields put into the input must be dropped by our codec, not carried through
        // to its output. The count covers the table message itself, not its rows.
        EXPECT_EQ(reread->GetReflection()->GetUnknownFields(*reread).field_count(), 0);
        EXPECT_EQ(schema->RowsToJson(*Decode(*schema, std::string(written.begin(), written.end()))),
                  expected);
    }
}

// Without groups the quick decoder reads these tables; damaged bytes send it back to the coded
// stream. Either way the rows are libprotobuf's, and bytes libprotobuf refuses are refused.
TEST(WireCrossCheck, DamagedTablesReadAsLibprotobufReadsThem) {
    std::mt19937 rng(4096);
    const auto schemas = AllSchemas();
    int accepted = 0;
    // With 82 tables, 600 rounds visit each at least seven times, and the first 26 an eighth time.
    for (int round = 0; round < 600; ++round) {
        const TableSchema& schema = *schemas[size_t(round) % schemas.size()];
        SCOPED_TRACE(schema.TableName() + " round " + std::to_string(round));
        auto reference = NewReference(schema.TableName());
        const pb::FieldDescriptor* list = reference->GetDescriptor()->FindFieldByName("list");
        for (int32_t id = 1; id <= 3; ++id) {
            pb::Message& row = *reference->GetReflection()->AddMessage(reference.get(), list);
            FillRow(row, id, rng);
            pb::UnknownFieldSet& unknown = *row.GetReflection()->MutableUnknownFields(&row);
            unknown.DeleteByNumber(1103);  // no groups
            if (rng() % 2) unknown.Clear();
        }
        std::string bytes = reference->SerializeAsString();
        // Applies zero to two damages, so about a third of the rounds stay intact. An earlier cut
        // can leave nothing, and the emptiness check then prevents a modulo by zero.
        for (int damage = int(rng() % 3); damage > 0 && !bytes.empty(); --damage) {
            const size_t at = rng() % bytes.size();
            switch (rng() % 3) {
                case 0:
                    bytes[at] = char(rng());
                    break;
                case 1:
                    // Removes one to three bytes; near the end, erase stops at the last byte.
                    bytes.erase(at, 1 + rng() % 3);
                    break;
                default:
                    bytes.resize(at);
                    break;
            }
        }
        auto reread = NewReference(schema.TableName());
        const bool libprotobufReads = reread->ParseFromString(bytes);
        // Both outcomes are compared: if we decode, libprotobuf must have accepted the bytes and
        // hold the same rows; if we throw, it must have refused them too.
        try {
            Ref<ProtoObject> ours = Decode(schema, bytes);
            ASSERT_TRUE(libprotobufReads) << "we read bytes libprotobuf refuses";
            EXPECT_EQ(schema.RowsToJson(*ours), Expected(*reread, schema));
            ++accepted;
        } catch (const TableFormatException&) {
            EXPECT_FALSE(libprotobufReads) << "we refuse bytes libprotobuf reads";
        }
    }
    // Keeps the test from passing on refusals alone. About 200 rounds are undamaged on average, so
    // some damaged inputs normally have to be accepted as well.
    EXPECT_GT(accepted, 200);
}

TEST(WireCrossCheck, PackedAndUnpackedListsReadAlikeAndAdd) {
    // Two leading bytes (0x08, 0x01) come before the list values, which take 1, 10 and 2 bytes for
    // 1, -1 and 300. Skipping the first two bytes further down leaves the 13-byte packed payload.
    const auto packed = Wire([](CodedOutputStream& out) {
        out.WriteVarint32(1 << 3);
        out.WriteVarint32(1);
        for (int32_t v : {1, -1, 300})
            out.WriteVarint32SignExtended(v);
    });
    const auto row = Wire([&](CodedOutputStream& out) {
        out.WriteTag(1 << 3);
        out.WriteVarint32(7);
        out.WriteTag(26 << 3);  // unpacked 5
        out.WriteVarint32(5);
        Delimited(out, 26, std::vector<uint8_t>(packed.begin() + 2, packed.end()));
        // Another single element after the packed run shows that each occurrence appends to the
        // list, whichever form came before.
        out.WriteTag(26 << 3);
        out.WriteVarint32SignExtended(-9);
    });
    const auto table = Wire([&](CodedOutputStream& out) { Delimited(out, 1, row); });

    auto ours = ProtobufHelper::FromBytes<UnitSkillConfigCategory>(table);
    EXPECT_EQ(ours->Get(7)->BuffIds, (std::vector<int32_t>{5, 1, -1, 300, -9}));
    tessel_pb::UnitSkillConfigCategory reference;
    ASSERT_TRUE(reference.ParseFromArray(table.data(), int(table.size())));
    EXPECT_EQ(std::vector<int32_t>(reference.list(0).buffids().begin(), reference.list(0).buffids().end()),
              ours->Get(7)->BuffIds);
}

TEST(WireCrossCheck, ScalarsKeepTheLastValueAndMismatchedWireTypesAreSkipped) {
    const auto row = Wire([](CodedOutputStream& out) {
        out.WriteTag(1 << 3);
        out.WriteVarint32(1);
        out.WriteTag(1 << 3);
        out.WriteVarint32(2);  // the key is the last Id
        out.WriteTag((6 << 3) | 2);
        out.WriteVarint32(1);
        out.WriteRaw("a", 1);
        out.WriteTag((6 << 3) | 2);
        out.WriteVarint32(0);  // Icon: the last text, empty
        // The tag is 29, field 3 with wire type 5. The decoder must still consume the four bytes
        // of the value, or it would read them as the next tag.
        out.WriteTag((3 << 3) | 5);
        out.WriteLittleEndian32(77);  // MinScore as fixed32: not an int32, skipped
        out.WriteTag((4 << 3) | 1);
        out.WriteLittleEndian64(5);  // MaxScore as fixed64: skipped
    });
    const auto table = Wire([&](CodedOutputStream& out) { Delimited(out, 1, row); });

    auto ours = ProtobufHelper::FromBytes<ArenaConfigCategory>(table);
    ASSERT_TRUE(ours->Contain(2));
    // The row is filed under its final Id, so the overwritten 1 must leave no key behind.
    EXPECT_FALSE(ours->Contain(1));
    EXPECT_EQ(ours->Get(2)->Icon, std::optional<std::string>(""));
    EXPECT_EQ(ours->Get(2)->MinScore, 0);
    EXPECT_EQ(ours->Get(2)->MaxScore, 0);

    tessel_pb::ArenaConfigCategory reference;
    ASSERT_TRUE(reference.ParseFromArray(table.data(), int(table.size())));
    EXPECT_EQ(reference.list(0).id(), 2);
    EXPECT_TRUE(reference.list(0).has_icon());
    EXPECT_EQ(reference.list(0).icon(), "");
    EXPECT_FALSE(reference.list(0).has_minscore());
}

TEST(WireCrossCheck, NegativeIntegersAreTenByteVarintsAndAbsentTextIsNotWritten) {
    auto table = BuildFromJson<ArenaConfigCategory>(R"([{"Id":1,"MinScore":-1,"Icon":""},{"Id":2}])");
    const std::vector<uint8_t> bytes = ProtobufHelper::ToBytes(*table);
    // Row 1: Id (2 bytes) + MinScore (1 + 10 bytes) + empty Icon (2 bytes); row 2: Id only.
    const std::vector<uint8_t> row1 = {0x08, 0x01, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x32, 0x00};
    // 0x0A is field 1 with wire type 2, followed by the row length: 2 + 11 + 2 = 15.
    std::vector<uint8_t> expected = {0x0A, uint8_t(row1.size())};
    expected.insert(expected.end(), row1.begin(), row1.end());
    // The second row is two bytes long, so its unset MinScore is left out along with the absent
    // Icon.
    expected.insert(expected.end(), {0x0A, 0x02, 0x08, 0x02});
    EXPECT_EQ(bytes, expected);

    tessel_pb::ArenaConfigCategory reference;
    ASSERT_TRUE(reference.ParseFromArray(bytes.data(), int(bytes.size())));
    EXPECT_EQ(reference.list(0).minscore(), -1);
    EXPECT_TRUE(reference.list(0).has_icon());
    EXPECT_FALSE(reference.list(1).has_icon());
}

TEST(WireCrossCheck, ToBytesThenFromBytesYieldsAnEqualTable) {
    for (const TableSchema* schema : AllSchemas()) {
        SCOPED_TRACE(schema->TableName());
        // Seeding anew for each table keeps its rows independent of which tables come before it.
        std::mt19937 rng(7);
        auto reference = NewReference(schema->TableName());
        const pb::FieldDescriptor* list = reference->GetDescriptor()->FindFieldByName("list");
        for (int32_t id = 1; id <= 3; ++id)
            FillRow(*reference->GetReflection()->AddMessage(reference.get(), list), id, rng);
        // The first decode already drops the unknown fields, so the round trip starts from what
        // our table can hold.
        Ref<ProtoObject> first = Decode(*schema, reference->SerializeAsString());
        const std::vector<uint8_t> bytes = ProtobufHelper::ToBytes(*first);
        Ref<ProtoObject> second = Decode(*schema, std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(schema->RowsToJson(*second), schema->RowsToJson(*first));
        // Comparing bytes is stricter than comparing rows: as JSON numbers, -0.0 and 0.0 are
        // equal.
        EXPECT_EQ(ProtobufHelper::ToBytes(*second), bytes);
    }
}

}  // namespace
}  // namespace ET::Tests
