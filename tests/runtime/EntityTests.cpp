#include <gtest/gtest.h>

#include "RuntimeFixture.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/entity/Entity.h"

namespace ET::Tests {

class Holder : public Entity, public IAwake<>, public IDestroy {};
class Child : public Entity, public IAwake<>, public IDestroy {};
class Part : public Entity, public IAwake<>, public IDestroy {};
class Pooled : public Entity, public IAwake<> {};
class Saved : public Entity, public IAwake<>, public ISerializeToEntity, public IDeserialize {};
class Watched : public Entity, public IAwake<>, public IAddComponent, public IGetComponent {};

class HolderDestroySystem final : public DestroySystem<Holder> {
public:
    void Destroy(Holder* self) override {
        Trace().push_back("destroy Holder id=" + std::to_string(self->InstanceId()) + " parent=" +
                          (self->Parent() ? "set" : "null") + " domain=" + (self->Domain() ? "set" : "null") +
                          " children=" + std::to_string(self->Children().size()));
    }
};
class ChildDestroySystem final : public DestroySystem<Child> {
public:
    void Destroy(Child* self) override { Trace().push_back("destroy Child " + std::to_string(self->Id)); }
};
class PartDestroySystem final : public DestroySystem<Part> {
public:
    void Destroy(Part*) override { Trace().push_back("destroy Part"); }
};
class SavedDeserializeSystem final : public DeserializeSystem<Saved> {
public:
    void Deserialize(Saved* self) override { Trace().push_back("deserialize " + std::to_string(self->Id)); }
};
class WatchedAddComponentSystem final : public AddComponentSystem<Watched> {
public:
    void AddComponent(Watched*, Entity* component) override {
        Trace().push_back("add " + component->GetType().Name());
    }
};
class WatchedGetComponentSystem final : public GetComponentSystem<Watched> {
public:
    void GetComponent(Watched*, Entity* component) override {
        Trace().push_back("get " + component->GetType().Name());
    }
};

class EntityTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        Register({&TypeOf<HolderDestroySystem>(), &TypeOf<ChildDestroySystem>(), &TypeOf<PartDestroySystem>(),
                  &TypeOf<SavedDeserializeSystem>(), &TypeOf<WatchedAddComponentSystem>(),
                  &TypeOf<WatchedGetComponentSystem>()});
        scene = Game::Scene();
    }
    Scene* scene = nullptr;
};

TEST_F(EntityTest, TreeSetterFailuresCarryTheirMessages) {
    Ref<Holder> detached = MakeRef<Holder>();
    auto holder = scene->AddChild<Holder>();
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string message;
    };
    const Case cases[] = {
        {"child of a holder without domain", [&] { detached->AddChild<Child>(); },
         "cant set parent because parent domain is null: Child Holder"},
        {"component of a holder without domain", [&] { detached->AddComponent<Part>(); },
         "cant set parent because parent domain is null: Part Holder"},
        {"parent to self", [&] { holder->AddChild(holder.get()); }, "cant set parent self: Holder"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
    }
    // The failed additions left nothing registered behind.
    EXPECT_EQ(EventSystem::Instance().EntityCount(), 2u);  // the process scene and the holder
}

TEST_F(EntityTest, IdsOfChildrenAndComponents) {
    auto holder = scene->AddChild<Holder>();
    auto child = holder->AddChild<Child>();
    auto fixed = holder->AddChildWithId<Child>(5);
    auto part = holder->AddComponent<Part>();

    EXPECT_NE(child->Id, 0);
    EXPECT_NE(child->Id, holder->Id);
    EXPECT_EQ(fixed->Id, 5);
    EXPECT_EQ(part->Id, holder->Id);
    EXPECT_EQ(holder->GetChild<Child>(5), fixed.get());
    EXPECT_EQ(holder->GetChild<Holder>(5), nullptr);
    EXPECT_EQ(holder->GetComponent<Part>(), part.get());
    EXPECT_EQ(part->GetParent<Holder>(), holder.get());
    EXPECT_EQ(part->Domain(), scene);
    EXPECT_NE(part->InstanceId(), 0);
    EXPECT_EQ(EventSystem::Instance().Get(part->InstanceId()), part.get());
}

TEST_F(EntityTest, SecondComponentOfAClassFailsAndKeepsTheFirst) {
    auto holder = scene->AddChild<Holder>();
    auto first = holder->AddComponent<Part>();
    try {
        holder->AddComponent<Part>();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "entity already has component: ET.Tests.Part");
    }
    EXPECT_EQ(holder->GetComponent<Part>(), first.get());
    EXPECT_FALSE(first->IsDisposed());
}

TEST_F(EntityTest, SettingTheSameParentAgainLogsAndChangesNothing) {
    auto holder = scene->AddChild<Holder>();
    auto child = holder->AddChild<Child>();
    int64_t instanceId = child->InstanceId();
    holder->AddChild(child.get());
    EXPECT_EQ(Errors(), std::vector<std::string>{"重复设置了Parent: Child parent: Holder"});
    EXPECT_EQ(child->InstanceId(), instanceId);
    EXPECT_EQ(holder->Children().size(), 1u);
}

TEST_F(EntityTest, MovingBetweenHoldersAndPlacements) {
    auto a = scene->AddChild<Holder>();
    auto b = scene->AddChild<Holder>();
    auto part = a->AddComponent<Part>();
    int64_t instanceId = part->InstanceId();

    b->AddChild(part.get());  // a component of a becomes a child of b
    EXPECT_EQ(a->GetComponent<Part>(), nullptr);
    EXPECT_EQ(b->GetChild<Part>(part->Id), part.get());
    EXPECT_EQ(part->Parent(), b.get());
    EXPECT_EQ(part->InstanceId(), instanceId);

    a->AddComponent(part.get());  // and back, as a component of a
    EXPECT_EQ(b->GetChild<Part>(part->Id), nullptr);
    EXPECT_EQ(a->GetComponent<Part>(), part.get());

    // Disposing the old holder no longer reaches it.
    b->Dispose();
    EXPECT_FALSE(part->IsDisposed());
}

TEST_F(EntityTest, EmptiedMapsGoBackToThePool) {
    auto holder = scene->AddChild<Holder>();
    auto child = holder->AddChild<Child>();
    size_t pooled = BasePool::Instance().Count(TypeOf<Entity::ChildrenMap>());
    Entity::ChildrenMap* map = &holder->Children();

    child->Dispose();
    EXPECT_EQ(BasePool::Instance().Count(TypeOf<Entity::ChildrenMap>()), pooled + 1);
    Entity::ChildrenMap& fresh = holder->Children();
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(&fresh, map);  // the pooled map came back
}

TEST_F(EntityTest, DisposeRunsDependantsFirstThenTheHolderOnce) {
    auto holder = scene->AddChild<Holder>();
    holder->AddChildWithId<Child>(1);
    holder->AddChildWithId<Child>(2);
    holder->AddComponent<Part>();

    holder->Dispose();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"destroy Part", "destroy Child 1", "destroy Child 2",
                                                 "destroy Holder id=0 parent=set domain=set children=0"}));
    EXPECT_TRUE(holder->IsDisposed());
    EXPECT_EQ(holder->Status(), EntityStatus::None);
    EXPECT_EQ(holder->Parent(), nullptr);
    EXPECT_EQ(scene->GetChild(holder->Id), nullptr);

    holder->Dispose();
    EXPECT_EQ(Trace().size(), 4u);
}

TEST_F(EntityTest, PooledEntityComesBackReset) {
    auto first = scene->AddChild<Pooled>(true);
    Pooled* raw = first.get();
    first->Dispose();
    first = nullptr;
    EXPECT_EQ(ObjectPool::Instance().Count(TypeOf<Pooled>()), 1u);

    auto again = scene->AddChild<Pooled>(true);
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(ObjectPool::Instance().Count(TypeOf<Pooled>()), 0u);
    auto flags = uint8_t(again->Status());
    EXPECT_EQ(flags & uint8_t(EntityStatus::IsFromPool), uint8_t(EntityStatus::IsFromPool));
    EXPECT_EQ(flags & uint8_t(EntityStatus::IsCreated), uint8_t(EntityStatus::IsCreated));
    EXPECT_EQ(flags & uint8_t(EntityStatus::IsNew), uint8_t(EntityStatus::IsNew));
    EXPECT_NE(again->InstanceId(), 0);
}

TEST_F(EntityTest, LoadedEntityIsRebuiltOnItsFirstDomainOnly) {
    Ref<Entity> part = Entity::FromDocument(TypeOf<Saved>(), 7, {}, {});
    Ref<Entity> child = Entity::FromDocument(TypeOf<Saved>(), 8, {}, {});
    Ref<Entity> loaded = Entity::FromDocument(TypeOf<Saved>(), 9, {child}, {part});
    EXPECT_EQ(loaded->InstanceId(), 0);

    auto a = scene->AddChild<Holder>();
    a->AddChild(loaded.get());
    EXPECT_NE(loaded->InstanceId(), 0);
    EXPECT_TRUE(EventSystem::Instance().IsRegister(loaded->InstanceId()));
    EXPECT_EQ(loaded->GetComponent<Saved>(), part.get());
    EXPECT_EQ(loaded->GetChild<Saved>(8), child.get());
    EXPECT_EQ(child->Parent(), loaded.get());
    EXPECT_NE(child->InstanceId(), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"deserialize 8", "deserialize 7", "deserialize 9"}));

    int64_t instanceId = loaded->InstanceId();
    Trace().clear();
    auto b = scene->AddChild<Holder>();
    b->AddChild(loaded.get());
    EXPECT_EQ(loaded->InstanceId(), instanceId);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(EntityTest, AddAndGetComponentNotifyTheHolder) {
    auto watched = scene->AddChild<Watched>();
    watched->AddComponent<Part>();
    watched->GetComponent<Part>();
    EXPECT_EQ(watched->GetComponent<Child>(), nullptr);
    watched->RemoveComponent<Part>();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"add Part", "get Part", "get Part", "destroy Part"}));
    EXPECT_EQ(watched->GetComponent<Part>(), nullptr);
}

TEST_F(EntityTest, RemoveComponentOfAnotherInstanceDoesNothing) {
    auto a = scene->AddChild<Holder>();
    auto b = scene->AddChild<Holder>();
    auto partA = a->AddComponent<Part>();
    auto partB = b->AddComponent<Part>();
    a->RemoveComponent(partB.get());
    EXPECT_FALSE(partA->IsDisposed());
    a->RemoveComponent(partA.get());
    EXPECT_TRUE(partA->IsDisposed());
    EXPECT_EQ(a->GetComponent<Part>(), nullptr);
}

}  // namespace ET::Tests
