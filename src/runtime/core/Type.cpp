/*
 * Builds class descriptors from run-time type information and keeps them in one table keyed by
 * type_index, which only Intern adds to. A request by class brings a compile-time seed and a
 * request by object one probed with dynamic casts; a full seed that comes later completes the
 * probed descriptor in place. Attribute lists and module contents are filled on first request and
 * then kept, so a module lookup may first run the registration function through a ModuleBuilder.
 */
#include "runtime/core/Type.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include "runtime/core/Attributes.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Module.h"
#include "runtime/entity/Entity.h"

namespace ET {

namespace {

std::string Demangle(const std::type_info& info) {
    int status = 0;
    // The demangler returns a malloc'd buffer, hence free as the deleter.
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status),
                                                std::free);
    // When demangling fails, the raw mangled name is used, so the name is never left unset.
    std::string name = status == 0 && text ? text.get() : info.name();
    // "ET::TimerComponent" -> "ET.TimerComponent"
    std::string dotted;
    dotted.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            dotted.push_back('.');
            ++i;
        } else {
            dotted.push_back(name[i]);
        }
    }
    return dotted;
}

// The last dot-separated segment, not counting dots inside template arguments.
std::string ShortName(const std::string& fullName) {
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < fullName.size(); ++i) {
        char c = fullName[i];
        if (c == '<' || c == '(') ++depth;
        if (c == '>' || c == ')') --depth;
        // "ET.Pool<ET.Item>" sets start to 3 at the first dot; the second is at depth 1 and is
        // ignored, giving "Pool<ET.Item>". With no dot at depth 0 the whole name is returned.
        if (c == '.' && depth == 0) start = i + 1;
    }
    return fullName.substr(start);
}

// Descriptors are held by pointer, so their addresses survive a rehash of the map; callers compare
// and store those addresses.
struct TypeTable {
    std::unordered_map<std::type_index, std::unique_ptr<Type>> byIndex;
    uint32_t described = 0;
};

TypeTable& Table() {
    static TypeTable* table = new TypeTable();  // outlives every static that still asks for a type
    return *table;
}

}  // namespace

// The short name is cut from fullName, so fullName must stay declared before name in the class.
Type::Type(const Seed& seed)
    : index(*seed.info),
      fullName(Demangle(*seed.info)),
      name(ShortName(fullName)),
      isAbstract(seed.isAbstract),
      flags(seed.flags),
      create(seed.create),
      newPlain(seed.newPlain),
      deletePlain(seed.deletePlain),
      attributesFn(seed.attributes) {}

Ref<Object> Type::CreateInstance() const {
    return create ? create() : nullptr;
}

// The list is built on the first call. The reference stays valid, but Complete empties the list
// behind it, and the next call refills it.
const std::vector<AttributeEntry>& Type::Attributes() const {
    if (!attributesReady) {
        attributesReady = true;
        if (attributesFn) attributes = attributesFn().Entries();
    }
    return attributes;
}

// Matches the exact attribute class by descriptor address, whereas GetCustomAttributes also
// accepts classes derived from the one asked for.
bool Type::IsDefined(const Type& attributeType, bool inherit) const {
    for (const auto& entry : Attributes()) {
        if (!inherit && entry.declaringType != this) continue;
        if (entry.attributeType == &attributeType) return true;
    }
    return false;
}

// Overwrites only what an instance could not tell. The address, names, serial and module stay, so
// pointers and serial-indexed tables made earlier still hold.
void Type::Complete(const Seed& seed) {
    isAbstract = seed.isAbstract;
    flags = seed.flags;
    create = seed.create;
    newPlain = seed.newPlain;
    deletePlain = seed.deletePlain;
    attributesFn = seed.attributes;
    // A list cached while attributesFn was null would be empty, so it has to be built again.
    attributesReady = false;
    attributes.clear();
    fromInstance = false;
}

const Type& detail::TypeAccess::Intern(const Type::Seed& seed, bool fromInstance) {
    auto& table = Table();
    auto [it, inserted] = table.byIndex.try_emplace(std::type_index(*seed.info));
    if (inserted) {
        it->second.reset(new Type(seed));
        it->second->fromInstance = fromInstance;
        // The first class gets 0, the next 1; a later Complete takes no new number.
        it->second->serial = table.described++;
    } else if (it->second->fromInstance && !fromInstance) {
        it->second->Complete(seed);
    }
    return *it->second;
}

// Finds the descriptor by the object's dynamic class and caches it in the object. A class already
// in the table skips the casts below.
const Type& Object::LookUpType() const {
    auto& table = Table();
    auto it = table.byIndex.find(std::type_index(typeid(*this)));
    if (it != table.byIndex.end()) {
        type = it->second.get();
        return *type;
    }
    // A class that never went through TypeOf: describe it from the object itself.
    Type::Seed seed;
    seed.info = &typeid(*this);
    seed.flags = uint32_t(TypeFlag::Object);
    auto add = [&](bool implements, TypeFlag flag) {
        if (implements) seed.flags |= uint32_t(flag);
    };
    // A non-null cast result converts to true and sets the bit. Flags not probed here, and the
    // factories, stay unset until a full seed arrives.
    add(dynamic_cast<const Entity*>(this), TypeFlag::Entity);
    add(dynamic_cast<const IAwake<>*>(this), TypeFlag::IAwake);
    add(dynamic_cast<const IUpdate*>(this), TypeFlag::IUpdate);
    add(dynamic_cast<const ILateUpdate*>(this), TypeFlag::ILateUpdate);
    add(dynamic_cast<const IFixUpdate*>(this), TypeFlag::IFixUpdate);
    add(dynamic_cast<const ILoad*>(this), TypeFlag::ILoad);
    add(dynamic_cast<const IDestroy*>(this), TypeFlag::IDestroy);
    add(dynamic_cast<const IDeserialize*>(this), TypeFlag::IDeserialize);
    add(dynamic_cast<const IAddComponent*>(this), TypeFlag::IAddComponent);
    add(dynamic_cast<const IGetComponent*>(this), TypeFlag::IGetComponent);
    add(dynamic_cast<const ISerializeToEntity*>(this), TypeFlag::ISerializeToEntity);
    add(dynamic_cast<const ITransfer*>(this), TypeFlag::ITransfer);
    add(dynamic_cast<const IDisposable*>(this), TypeFlag::IDisposable);
    add(dynamic_cast<const ISupportInitialize*>(this), TypeFlag::ISupportInitialize);
    type = &detail::TypeAccess::Intern(seed, true);
    return *type;
}

Module::Module(std::string name, RegisterFunction registerTypes)
    : name(std::move(name)), registerTypes(registerTypes) {}

void Module::Build() const {
    if (built) return;
    // Set before registering, so a registration function that asks this module for its types gets
    // the partial list instead of recursing.
    built = true;
    auto& self = const_cast<Module&>(*this);
    ModuleBuilder builder(self, self.types);
    if (registerTypes) registerTypes(builder);
}

const std::vector<const Type*>& Module::GetTypes() const {
    Build();
    return types;
}

const Type* Module::GetType(std::string_view fullName) const {
    for (const Type* type : GetTypes()) {
        if (type->FullName() == fullName) return type;
    }
    return nullptr;
}

const std::vector<StaticMethod>& Module::GetStaticMethods() const {
    Build();
    return methods;
}

const StaticMethod* Module::GetStaticMethod(std::string_view typeFullName,
                                            std::string_view methodName) const {
    for (const StaticMethod& method : GetStaticMethods()) {
        if (method.typeFullName == typeFullName && method.name == methodName) return &method;
    }
    return nullptr;
}

ModuleBuilder& ModuleBuilder::Append(const Type& type) {
    // The first module to list a type remains its DefiningModule; a later one still gets it in its
    // own list.
    detail::TypeAccess::SetModule(type, &module);
    types.push_back(&type);
    return *this;
}

void ModuleBuilder::AppendStaticMethod(StaticMethod method) {
    // Growing the vector may move its elements, so pointers obtained earlier from GetStaticMethod
    // do not survive an append.
    module.methods.push_back(std::move(method));
}

namespace detail {

void ThrowBadArgument(const StaticMethod& method, size_t index, const std::any& value,
                      const std::string& expected) {
    std::string where = method.typeFullName + "." + method.name;
    // An empty any counts as a missing argument; one that holds a value is reported as a failed
    // conversion.
    if (!value.has_value())
        throw ArgumentException(
            fmt::format("{0}: argument {1} is missing (expected {2})", where, index, expected));
    throw ArgumentException(
        fmt::format("{0}: argument {1} cannot be converted to type '{2}'", where, index, expected));
}

}  // namespace detail

}  // namespace ET
