// Careless call orders on the entity tree: systems that dispose the entity whose call is running them,
// a holder that takes a dying component, and a pooled entity placed while it waits in the pool. Each
// would read freed memory, run a destroy system twice or give one entity two holders.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "RuntimeFixture.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/entity/Entity.h"
#include "runtime/game/Scene.h"

namespace ET::Tests {

// A holder that is told of added components and asked for them.
class Frail : public Entity, public IAwake<>, public IAddComponent, public IGetComponent {};
// Its awake system disposes its holder; with Id 7 it closes the whole game instead.
class Wrecker : public Entity, public IAwake<> {};
// Loaded from a document; its deserialise system disposes the holder it has just joined.
class Saboteur : public Entity, public IAwake<>, public IDeserialize {};
// Counts its destroy runs.
class Counted : public Entity, public IAwake<>, public IDestroy {};
// Its get-component system disposes itself, or, with Id 1, hands the component to the shelf.
class Grabby : public Entity, public IAwake<>, public IGetComponent {};
class Requeued : public Entity, public IAwake<> {};
class Bare : public Entity, public IAwake<> {};

inline int& DestroyRuns() {
    static int runs = 0;
    return runs;
}
inline Ref<Entity>& Shelf() {
    static Ref<Entity> shelf;
    return shelf;
}

class FrailAddComponentSystem final : public AddComponentSystem<Frail> {
public:
    void AddComponent(Frail*, Entity* component) override {
        Trace().push_back("added " + component->GetType().Name());
    }
};
class FrailGetComponentSystem final : public GetComponentSystem<Frail> {
public:
    void GetComponent(Frail* self, Entity*) override { self->Dispose(); }
};
class WreckerAwakeSystem final : public AwakeSystem<Wrecker> {
public:
    void Awake(Wrecker* self) override {
        if (self->Parent() == Game::Scene()) {
            Game::Close();
        } else {
            self->Parent()->Dispose();
        }
    }
};
class SaboteurDeserializeSystem final : public DeserializeSystem<Saboteur> {
public:
    void Deserialize(Saboteur* self) override { self->Parent()->Dispose(); }
};
class CountedDestroySystem final : public DestroySystem<Counted> {
public:
    void Destroy(Counted*) override { ++DestroyRuns(); }
};
class GrabbyGetComponentSystem final : public GetComponentSystem<Grabby> {
public:
    void GetComponent(Grabby* self, Entity* component) override {
        if (self->Id == 1) {
            Shelf()->AddComponent(component);
        } else {
            self->Dispose();
        }
    }
};

class CallOrderTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        Register({&TypeOf<FrailAddComponentSystem>(), &TypeOf<FrailGetComponentSystem>(),
                  &TypeOf<WreckerAwakeSystem>(), &TypeOf<SaboteurDeserializeSystem>(),
                  &TypeOf<CountedDestroySystem>(), &TypeOf<GrabbyGetComponentSystem>()});
        scene = Game::Scene();
        DestroyRuns() = 0;
    }
    void TearDown() override {
        Shelf() = nullptr;
        RuntimeTest::TearDown();
    }
    // A holder that only the scene holds.
    Entity* Orphan() { return scene->AddChild<Frail>().get(); }

    Scene* scene = nullptr;
};

// The system that an add or remove runs frees the holder the call is running on (only its parent
// held it); the rest of the call must not read it.
TEST_F(CallOrderTest, HolderFreedByTheSystemItsOwnCallRuns) {
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"AddComponent<K>", [&] { Orphan()->AddComponent<Wrecker>(); }},
        {"AddComponent(type)", [&] { Orphan()->AddComponent(TypeOf<Wrecker>()); }},
        {"AddComponent(entity), deserialise",
         [&] { Orphan()->AddComponent(Entity::FromDocument(TypeOf<Saboteur>(), 3, {}, {}).get()); }},
        {"AddChild(entity), deserialise",
         [&] { Orphan()->AddChild(Entity::FromDocument(TypeOf<Saboteur>(), 3, {}, {}).get()); }},
        {"RemoveComponent<K>",
         [&] {
             Entity* holder = Orphan();
             holder->AddComponent<Counted>();
             holder->RemoveComponent<Counted>();
         }},
        {"RemoveComponent(type)",
         [&] {
             Entity* holder = Orphan();
             holder->AddComponent<Counted>();
             holder->RemoveComponent(TypeOf<Counted>());
         }},
        {"RemoveComponent(entity)",
         [&] {
             Entity* holder = Orphan();
             Ref<Counted> part = holder->AddComponent<Counted>();
             holder->RemoveComponent(part.get());
         }},
        // Last: the closed game has no systems any more.
        {"AddComponent on the scene, Game.Close", [&] { Game::Scene()->AddComponent<Wrecker>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = EventSystem::Instance().EntityCount();
        c.run();
        scene = Game::Scene();
        // Everything the case made went with its holder; the scene (maybe a new one) is still whole.
        EXPECT_LE(EventSystem::Instance().EntityCount(), before);
        EXPECT_FALSE(scene->IsDisposed());
    }
    // Only the additions to holders that stayed were told; the disposed ones heard nothing more.
    EXPECT_EQ(Trace(), std::vector<std::string>(3, "added Counted"));
    EXPECT_TRUE(Exceptions().empty());
}

// A holder's get-component system that is asked by a dying component's own removal, and takes that
// component: the move is refused, so the component is destroyed once and stays gone.
TEST_F(CallOrderTest, DyingComponentCannotBeMovedByItsHolder) {
    Shelf() = scene->AddChild<Bare>();
    auto grabby = scene->AddChildWithId<Grabby>(1);
    Ref<Counted> part = grabby->AddComponent<Counted>();
    part->Dispose();

    EXPECT_EQ(DestroyRuns(), 1);
    EXPECT_TRUE(part->IsDisposed());
    EXPECT_EQ(part->Parent(), nullptr);
    EXPECT_FALSE(EventSystem::Instance().IsRegister(part->InstanceId()));
    EXPECT_EQ(Shelf()->Components().size(), 0u);
    EXPECT_EQ(grabby->Components().size(), 0u);
    EXPECT_EQ(Exceptions(), std::vector<std::string>{
                                "ET.InvalidOperationException: cant set parent while disposing: Counted"});
    part->Dispose();
    EXPECT_EQ(DestroyRuns(), 1);
}

// A disposed pooled entity waits in the entity pool until it is handed out again: placing it
// meanwhile is refused, after the setter's own checks.
TEST_F(CallOrderTest, PooledEntityCannotBePlacedWhileItWaitsInThePool) {
    Ref<Entity> detached = MakeRef<Frail>();
    struct Case {
        const char* what;
        std::function<void(Entity*)> place;
        std::string message;
    };
    const Case cases[] = {
        {"AddChild", [&](Entity* e) { scene->AddChild(e); }, "cant set parent of pooled entity: Requeued"},
        {"AddComponent", [&](Entity* e) { scene->AddComponent(e); },
         "cant set parent of pooled entity: Requeued"},
        {"holder without domain", [&](Entity* e) { detached->AddChild(e); },
         "cant set parent because parent domain is null: Requeued Frail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ref<Requeued> pooled = scene->AddChild<Requeued>(true);
        pooled->Dispose();
        ASSERT_EQ(ObjectPool::Instance().Count(TypeOf<Requeued>()), 1u);
        try {
            c.place(pooled.get());
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_TRUE(pooled->IsDisposed());
        EXPECT_EQ(pooled->Parent(), nullptr);
        // Handed out again, it has one holder.
        Ref<Requeued> again = scene->AddChild<Requeued>(true);
        EXPECT_EQ(again.get(), pooled.get());
        EXPECT_EQ(ObjectPool::Instance().Count(TypeOf<Requeued>()), 0u);
        EXPECT_EQ(scene->GetChild(again->Id), again.get());
        again->Dispose();
        Ref<Requeued> fresh = scene->AddChild<Requeued>(true);
        fresh->Dispose();
        EXPECT_EQ(ObjectPool::Instance().Count(TypeOf<Requeued>()), 1u);
        ObjectPool::Instance().Dispose();
    }
    // Once out of the pool (the pool dropped it) a disposed entity may join again.
    Ref<Requeued> dropped = scene->AddChild<Requeued>(true);
    dropped->Dispose();
    ObjectPool::Instance().Dispose();
    scene->AddChild(dropped.get());
    EXPECT_FALSE(dropped->IsDisposed());
    EXPECT_TRUE(Errors().empty());
}

// An entity read from a document is disposed by the deserialise system of its first child, before
// its domain walk reached the second: that one never joined and is not disposed, but it must not
// keep pointing at its freed holder.
TEST_F(CallOrderTest, LoadedDependantThatNeverJoinedLetsGoOfItsDisposedHolder) {
    Ref<Entity> first = Entity::FromDocument(TypeOf<Saboteur>(), 1, {}, {});
    Ref<Entity> second = Entity::FromDocument(TypeOf<Bare>(), 2, {}, {});
    Ref<Entity> loaded = Entity::FromDocument(TypeOf<Bare>(), 9, {first, second}, {});
    scene->AddChild(loaded.get());
    EXPECT_TRUE(loaded->IsDisposed());
    EXPECT_EQ(second->Parent(), nullptr);
    loaded = nullptr;
    scene->AddChild(second.get());  // would leave the freed holder first
    EXPECT_EQ(scene->GetChild(2), second.get());
    EXPECT_FALSE(second->IsDisposed());
}

// A dependant read with a document that the caller placed elsewhere before the document's root
// joined stays where it is: the root's rebuilt maps do not take it back.
TEST_F(CallOrderTest, LoadedRootDoesNotTakeBackADependantPlacedElsewhere) {
    Ref<Entity> taken = Entity::FromDocument(TypeOf<Bare>(), 3, {}, {});
    Ref<Entity> kept = Entity::FromDocument(TypeOf<Bare>(), 4, {}, {});
    Ref<Entity> loaded = Entity::FromDocument(TypeOf<Bare>(), 9, {taken, kept}, {});
    scene->AddChild(taken.get());
    scene->AddChild(loaded.get());
    EXPECT_EQ(taken->Parent(), scene);
    EXPECT_EQ(scene->GetChild(3), taken.get());
    EXPECT_EQ(loaded->GetChild(3), nullptr);
    EXPECT_EQ(loaded->GetChild(4), kept.get());
    EXPECT_EQ(kept->Parent(), loaded.get());
    loaded->Dispose();
    EXPECT_FALSE(taken->IsDisposed());
}

}  // namespace ET::Tests
