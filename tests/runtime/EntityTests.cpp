/*
 * Builds small entity trees under the game's scene, changes them, and checks which links,
 * registrations and destroy or deserialise calls result. The systems near the top are the probes:
 * some write a line to Trace(), others act on the tree in the middle of a disposal or a load.
 * Tests compare Trace() as an ordered list, so the order of its lines is part of what they check.
 * Entities created in mid-disposal are kept in Effects(), so that a test can still inspect them
 * afterwards. SetUp registers every system used here, and TearDown empties the static state before
 * the base class tears down. The last test runs thousands of random operations and checks the
 * links after each one.
 */
#include <gtest/gtest.h>

#include <random>

#include "RuntimeFixture.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/entity/Entity.h"
#include "runtime/game/Scene.h"

namespace ET::Tests {

// The destroy systems of Holder, Child and Part only write to Trace(), so disposing a tree of them
// leaves the disposal order there as text.
class Holder : public Entity, public IAwake<>, public IDestroy {};
class Child : public Entity, public IAwake<>, public IDestroy {};
class Part : public Entity, public IAwake<>, public IDestroy {};
// Has no destroy system, so disposing one adds no line of its own to Trace(): what appears there
// comes from its dependants.
class Pooled : public Entity, public IAwake<> {};
class Saved : public Entity, public IAwake<>, public ISerializeToEntity, public IDeserialize {};
class Watched : public Entity, public IAwake<>, public IAddComponent, public IGetComponent {};
// Leaves a death effect behind: its destroy system adds a child and a component to it.
class Mourner : public Entity, public IAwake<>, public IDestroy {};
// Its destroy system leaves a component on its holder.
class Heir : public Entity, public IAwake<>, public IDestroy {};
// Updated every frame; its update reads its holder.
class Effect : public Entity, public IAwake<>, public IUpdate {};
// Loaded from a document; the one with Id 1 disposes itself when it is deserialised.
class Fragile : public Entity, public IAwake<>, public ISerializeToEntity, public IDeserialize {};
// Moves itself to the holder in Graveyard() while it is disposed.
class Wanderer : public Entity, public IAwake<>, public IDestroy {};

// The randomized tree: nodes that update, and parts; their destroy systems act at random.
class RandomNode : public Entity, public IAwake<>, public IUpdate, public IDestroy {};
class RandomPart : public Entity, public IAwake<>, public IDestroy {};
// Null except in the randomized test, which points it at its own engine. Returned by reference so
// that the test can set it and TearDown can reset it.
inline std::mt19937*& RandomSource() {
    static std::mt19937* random = nullptr;
    return random;
}

// Must be set before a Wanderer is disposed, because the Wanderer's destroy system uses it without
// a check.
inline Ref<Entity>& Graveyard() {
    static Ref<Entity> graveyard;
    return graveyard;
}
// What the destroy system of Mourner added.
inline std::vector<Ref<Entity>>& Effects() {
    // Holds counted references, so an effect can still be asked for its state after the holder it
    // was added to is gone.
    static std::vector<Ref<Entity>> effects;
    return effects;
}

class HolderDestroySystem final : public DestroySystem<Holder> {
public:
    void Destroy(Holder* self) override {
        // Records what the holder still has when its destroy system runs. The tests expect
        // instance id 0 and no children by then, but parent and domain still set.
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

class MournerDestroySystem final : public DestroySystem<Mourner> {
public:
    void Destroy(Mourner* self) override {
        // Both calls run while self is already being disposed. Each Mourner therefore adds two
        // entries here: first the child, then the component.
        Effects().push_back(self->AddChild<Effect>());
        Effects().push_back(self->AddComponent<Effect>());
    }
};
class HeirDestroySystem final : public DestroySystem<Heir> {
public:
    // Relies on Parent() still being set while the destroy system runs; the link is cleared only
    // later in the disposal.
    void Destroy(Heir* self) override { Effects().push_back(self->Parent()->AddComponent<Effect>()); }
};
class EffectUpdateSystem final : public UpdateSystem<Effect> {
public:
    // Reads the holder on purpose: an effect that is still updated after its holder went would
    // either read freed memory or leave a line that an emptiness check on Trace() catches.
    void Update(Effect* self) override { Trace().push_back("effect of " + self->Parent()->GetType().Name()); }
};
class FragileDeserializeSystem final : public DeserializeSystem<Fragile> {
public:
    void Deserialize(Fragile* self) override {
        // Disposal from inside deserialisation takes the entity out of its holder's map while the
        // holder is still walking its children.
        if (self->Id == 1) self->Dispose();
    }
};
class WandererDestroySystem final : public DestroySystem<Wanderer> {
public:
    // The move is refused with an exception because self is being disposed. The exception is
    // logged and does not stop the disposal walk.
    void Destroy(Wanderer* self) override { Graveyard()->AddChild(self); }
};

class RandomNodeUpdateSystem final : public UpdateSystem<RandomNode> {
public:
    void Update(RandomNode* self) override {
        // The randomized test ends by expecting an empty Trace(), so a single line from here fails
        // it.
        if (self->Parent()->IsDisposed()) Trace().push_back("updated under a disposed holder");
    }
};
// A death effect on itself, a new sibling or a component on its holder, or the disposal of its holder.
template <class T>
void RandomDestroy(T* self) {
    // Without an engine the destroy systems of the random classes do nothing, which keeps
    // disposals after the randomized test quiet.
    if (!RandomSource()) return;
    // Draws from the same engine as the test loop, so each disposal also shifts the draws that
    // follow. A draw of 13 gives 3 and puts a RandomPart on the holder; a remainder of 4 falls to
    // the default and does nothing.
    switch ((*RandomSource())() % 5) {
        case 0:
            self->template AddChild<RandomNode>();
            break;
        case 1:
            // The destroyed entity may itself be going because its holder is, so the holder is
            // checked before anything is added to it.
            if (self->Parent() && !self->Parent()->IsDisposed())
                self->Parent()->template AddChild<RandomNode>();
            break;
        case 2:  // not the scene: the game goes on
            // Disposes the holder from inside the disposal of its own dependant, so the two
            // disposals nest.
            if (self->Parent() && self->Parent() != self->Domain()) self->Parent()->Dispose();
            break;
        case 3:
            // A holder that already has a RandomPart refuses a second one with an exception, which
            // then leaves this destroy system.
            if (self->Parent() && !self->Parent()->IsDisposed())
                self->Parent()->template AddComponent<RandomPart>();
            break;
        default:
            break;
    }
}
class RandomNodeDestroySystem final : public DestroySystem<RandomNode> {
public:
    void Destroy(RandomNode* self) override { RandomDestroy(self); }
};
class RandomPartDestroySystem final : public DestroySystem<RandomPart> {
public:
    void Destroy(RandomPart* self) override { RandomDestroy(self); }
};

class EntityTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // A system class has no effect until it is listed here, so add each new one to this list.
        // Tests in this class do not register further systems themselves.
        Register({&TypeOf<HolderDestroySystem>(), &TypeOf<ChildDestroySystem>(), &TypeOf<PartDestroySystem>(),
                  &TypeOf<SavedDeserializeSystem>(), &TypeOf<WatchedAddComponentSystem>(),
                  &TypeOf<WatchedGetComponentSystem>(), &TypeOf<MournerDestroySystem>(),
                  &TypeOf<HeirDestroySystem>(), &TypeOf<EffectUpdateSystem>(),
                  &TypeOf<FragileDeserializeSystem>(), &TypeOf<WandererDestroySystem>(),
                  &TypeOf<RandomNodeUpdateSystem>(), &TypeOf<RandomNodeDestroySystem>(),
                  &TypeOf<RandomPartDestroySystem>()});
        scene = Game::Scene();
    }
    void TearDown() override {
        // The engine was a local of the test body and no longer exists here. Reset the pointer
        // before the base TearDown, so that a random entity disposed from now on finds null
        // instead of drawing from a dead engine.
        RandomSource() = nullptr;
        // Effects() and Graveyard() are static and own references; left filled, they would carry
        // entities over into the next test.
        Effects().clear();
        Graveyard() = nullptr;
        RuntimeTest::TearDown();
    }
    Scene* scene = nullptr;
};

TEST_F(EntityTest, TreeSetterFailuresCarryTheirMessages) {
    // Created on its own and never added to a tree, so it has no domain and cannot take
    // dependants.
    Ref<Holder> detached = MakeRef<Holder>();
    auto holder = scene->AddChild<Holder>();
    auto taken = holder->AddChildWithId<Child>(5);
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string message;
    };
    // Each case is one refused addition with its exact message. The last two differ only in where
    // the new child comes from, a fresh object or the pool, since both must be undone in the same
    // way.
    const Case cases[] = {
        {"child of a holder without domain", [&] { detached->AddChild<Child>(); },
         "cant set parent because parent domain is null: Child Holder"},
        {"component of a holder without domain", [&] { detached->AddComponent<Part>(); },
         "cant set parent because parent domain is null: Part Holder"},
        {"parent to self", [&] { holder->AddChild(holder.get()); }, "cant set parent self: Holder"},
        {"new child under a taken Id", [&] { holder->AddChildWithId<Child>(5); },
         "An item with the same key has already been added. Key: 5"},
        {"pooled child under a taken Id", [&] { holder->AddChildWithId<Pooled>(5, true); },
         "An item with the same key has already been added. Key: 5"},
    };
    for (const auto& c : cases) {
        try {
            c.run();
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL
            // would return from the test.
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.message) << c.what;
        }
    }
    // The failed additions left nothing registered behind, and the first child in its place.
    EXPECT_EQ(EventSystem::Instance().EntityCount(), 3u);  // the process scene, the holder, its child
    // The same object as before the failures: the refused newcomers with Id 5 did not replace it.
    EXPECT_EQ(holder->GetChild<Child>(5), taken.get());
    EXPECT_EQ(holder->Children().size(), 1u);
}

TEST_F(EntityTest, IdsOfChildrenAndComponents) {
    auto holder = scene->AddChild<Holder>();
    auto child = holder->AddChild<Child>();
    auto fixed = holder->AddChildWithId<Child>(5);
    auto part = holder->AddComponent<Part>();

    // A child added without an Id gets a generated one of its own, while a component takes over
    // the Id of its holder.
    EXPECT_NE(child->Id, 0);
    EXPECT_NE(child->Id, holder->Id);
    EXPECT_EQ(fixed->Id, 5);
    EXPECT_EQ(part->Id, holder->Id);
    EXPECT_EQ(holder->GetChild<Child>(5), fixed.get());
    // The Id exists, but under a Child: asking for it as another class gives null.
    EXPECT_EQ(holder->GetChild<Holder>(5), nullptr);
    EXPECT_EQ(holder->GetComponent<Part>(), part.get());
    EXPECT_EQ(part->GetParent<Holder>(), holder.get());
    EXPECT_EQ(part->Domain(), scene);
    EXPECT_NE(part->InstanceId(), 0);
    // The component shares its holder's Id but not its instance id, which is the key the event
    // system finds it by.
    EXPECT_EQ(EventSystem::Instance().Get(part->InstanceId()), part.get());
}

TEST_F(EntityTest, SecondComponentOfAClassFailsAndKeepsTheFirst) {
    auto holder = scene->AddChild<Holder>();
    auto first = holder->AddComponent<Part>();
    try {
        holder->AddComponent<Part>();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // This message carries the full class name with its namespace, unlike the parent errors,
        // which use the short name.
        EXPECT_EQ(std::string(e.what()), "entity already has component: ET.Tests.Part");
    }
    EXPECT_EQ(holder->GetComponent<Part>(), first.get());
    EXPECT_FALSE(first->IsDisposed());
}

TEST_F(EntityTest, SettingTheSameParentAgainLogsAndChangesNothing) {
    auto holder = scene->AddChild<Holder>();
    auto child = holder->AddChild<Child>();
    int64_t instanceId = child->InstanceId();
    // Adding to the current holder is not an exception: it logs an error, whose Chinese text says
    // that Parent was set repeatedly, and returns with the tree unchanged.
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

    // One call has to take the part out of a's component map and put it into b's child map. The
    // instance id stays the same, so a move does not register the entity anew.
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
    // b no longer holds the part, so its disposal must not reach it; a stale entry in b's map
    // would show up here.
    EXPECT_FALSE(part->IsDisposed());
}

TEST_F(EntityTest, EmptiedMapsStayWithTheirHolder) {
    auto holder = scene->AddChild<Holder>();
    auto child = holder->AddChild<Child>();
    // Taken before the disposal: the count staying equal afterwards shows that the emptied map was
    // not handed back to the pool.
    size_t pooled = BasePool::Instance().Count(TypeOf<Entity::ChildrenMap>());
    Entity::ChildrenMap* map = &holder->Children();

    child->Dispose();
    EXPECT_EQ(BasePool::Instance().Count(TypeOf<Entity::ChildrenMap>()), pooled);
    EXPECT_EQ(holder->HeldChildren(), map);
    EXPECT_TRUE(map->empty());
    // The next child goes into the same map object, so the address taken above still matches.
    auto next = holder->AddChild<Child>();
    EXPECT_EQ(holder->HeldChildren(), map);
    EXPECT_EQ(holder->GetChild<Child>(next->Id), next.get());
}

// A pooled entity keeps its emptied maps through its lives: it comes back holding nothing, and what
// it holds in its next life (a death effect too) goes with it.
TEST_F(EntityTest, PooledEntityComesBackHoldingNothing) {
    auto first = scene->AddChild<Pooled>(true);
    Pooled* raw = first.get();
    auto oldChild = first->AddChild<Child>();
    first->AddComponent<Part>();
    // Only the addresses are kept, to be compared with those of the next life. They stay usable
    // because the entity keeps its maps when it is disposed.
    const Entity::ChildrenMap* children = first->HeldChildren();
    const Entity::ComponentMap* components = first->HeldComponents();
    first->Dispose();
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"destroy Part", "destroy Child " + std::to_string(oldChild->Id)}));
    EXPECT_EQ(oldChild->Parent(), nullptr);
    // The test lets go of its own reference before asking for another pooled entity, as nobody
    // should hold the object when it is handed out again.
    first = nullptr;

    auto again = scene->AddChild<Pooled>(true);
    // ASSERT, because the checks on the map addresses mean something only if the pool returned the
    // same object.
    ASSERT_EQ(again.get(), raw);
    EXPECT_EQ(again->HeldChildren(), children);
    EXPECT_EQ(again->HeldComponents(), components);
    EXPECT_TRUE(children->empty());
    EXPECT_TRUE(components->empty());
    EXPECT_EQ(again->GetChild(oldChild->Id), nullptr);
    EXPECT_EQ(again->GetComponent<Part>(), nullptr);
    EXPECT_EQ(EventSystem::Instance().Get(again->InstanceId()), again.get());

    auto part = again->AddComponent<Part>();
    auto heir = again->AddChild<Heir>();  // leaves an Effect on `again` while it is disposed
    // The part goes first, then the heir, whose destroy system puts an Effect into the component
    // map that was just emptied. The disposal has to take that late arrival too, or it would turn
    // up in the entity's third life.
    again->Dispose();
    EXPECT_TRUE(part->IsDisposed());
    EXPECT_TRUE(heir->IsDisposed());
    ASSERT_EQ(Effects().size(), 1u);
    EXPECT_TRUE(Effects()[0]->IsDisposed());
    EXPECT_EQ(Effects()[0]->Parent(), nullptr);
    EXPECT_TRUE(children->empty());
    EXPECT_TRUE(components->empty());
}

TEST_F(EntityTest, DisposeRunsDependantsFirstThenTheHolderOnce) {
    auto holder = scene->AddChild<Holder>();
    holder->AddChildWithId<Child>(1);
    holder->AddChildWithId<Child>(2);
    holder->AddComponent<Part>();

    holder->Dispose();
    // Components go before children, children here in the order of their Ids, and the holder last.
    // Its line shows that the dependants were already gone while its own links were still set.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"destroy Part", "destroy Child 1", "destroy Child 2",
                                                 "destroy Holder id=0 parent=set domain=set children=0"}));
    EXPECT_TRUE(holder->IsDisposed());
    EXPECT_EQ(holder->Status(), EntityStatus::None);
    EXPECT_EQ(holder->Parent(), nullptr);
    EXPECT_EQ(scene->GetChild(holder->Id), nullptr);

    // A second Dispose does nothing, so the four lines stay four.
    holder->Dispose();
    EXPECT_EQ(Trace().size(), 4u);
}

TEST_F(EntityTest, PooledEntityComesBackReset) {
    auto first = scene->AddChild<Pooled>(true);
    Pooled* raw = first.get();
    first->Dispose();
    first = nullptr;
    // The object reaches the pool after the disposal and the release of the last reference; taking
    // it out again brings the count back to 0.
    EXPECT_EQ(ObjectPool::Instance().Count(TypeOf<Pooled>()), 1u);

    auto again = scene->AddChild<Pooled>(true);
    EXPECT_EQ(again.get(), raw);
    EXPECT_EQ(ObjectPool::Instance().Count(TypeOf<Pooled>()), 0u);
    // The flags are masked one at a time, so other bits in the status do not affect these checks.
    auto flags = uint8_t(again->Status());
    EXPECT_EQ(flags & uint8_t(EntityStatus::IsFromPool), uint8_t(EntityStatus::IsFromPool));
    EXPECT_EQ(flags & uint8_t(EntityStatus::IsCreated), uint8_t(EntityStatus::IsCreated));
    EXPECT_EQ(flags & uint8_t(EntityStatus::IsNew), uint8_t(EntityStatus::IsNew));
    EXPECT_NE(again->InstanceId(), 0);
}

TEST_F(EntityTest, LoadedEntityIsRebuiltOnItsFirstDomainOnly) {
    // The last two arguments are the children and the components. A loaded entity has no instance
    // id until it joins a domain.
    Ref<Entity> part = Entity::FromDocument(TypeOf<Saved>(), 7, {}, {});
    Ref<Entity> child = Entity::FromDocument(TypeOf<Saved>(), 8, {}, {});
    Ref<Entity> loaded = Entity::FromDocument(TypeOf<Saved>(), 9, {child}, {part});
    EXPECT_EQ(loaded->InstanceId(), 0);

    auto a = scene->AddChild<Holder>();
    a->AddChild(loaded.get());
    EXPECT_NE(loaded->InstanceId(), 0);
    EXPECT_TRUE(EventSystem::Instance().IsRegister(loaded->InstanceId()));
    // Components are found by class, not by Id: this one keeps its loaded Id 7 although its holder
    // has 9.
    EXPECT_EQ(loaded->GetComponent<Saved>(), part.get());
    EXPECT_EQ(loaded->GetChild<Saved>(8), child.get());
    EXPECT_EQ(child->Parent(), loaded.get());
    EXPECT_NE(child->InstanceId(), 0);
    // Dependants are deserialised before their holder, so 9 comes last. Here the child comes
    // before the component, the reverse of the disposal order.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"deserialize 8", "deserialize 7", "deserialize 9"}));

    int64_t instanceId = loaded->InstanceId();
    Trace().clear();
    auto b = scene->AddChild<Holder>();
    // This move stays within the same domain, so the entity keeps its instance id and is not
    // deserialised again.
    b->AddChild(loaded.get());
    EXPECT_EQ(loaded->InstanceId(), instanceId);
    EXPECT_TRUE(Trace().empty());
}

TEST_F(EntityTest, AddAndGetComponentNotifyTheHolder) {
    auto watched = scene->AddChild<Watched>();
    watched->AddComponent<Part>();
    watched->GetComponent<Part>();
    // A miss returns null and does not notify, so it leaves no line in Trace().
    EXPECT_EQ(watched->GetComponent<Child>(), nullptr);
    watched->RemoveComponent<Part>();
    // The second get line comes from RemoveComponent, which looks the component up before
    // disposing it.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"add Part", "get Part", "get Part", "destroy Part"}));
    EXPECT_EQ(watched->GetComponent<Part>(), nullptr);
}

TEST_F(EntityTest, RemoveComponentOfAnotherInstanceDoesNothing) {
    auto a = scene->AddChild<Holder>();
    auto b = scene->AddChild<Holder>();
    auto partA = a->AddComponent<Part>();
    auto partB = b->AddComponent<Part>();
    // a holds a Part too, but a different object. The class alone is not enough to remove it; the
    // instance must match.
    a->RemoveComponent(partB.get());
    EXPECT_FALSE(partA->IsDisposed());
    a->RemoveComponent(partA.get());
    EXPECT_TRUE(partA->IsDisposed());
    EXPECT_EQ(a->GetComponent<Part>(), nullptr);
}

// A component holds the Id of its holder, so making it a child of the holder's own parent is a
// duplicate key. The failed move leaves it with its holder, so nothing points at a freed entity.
TEST_F(EntityTest, FailedMoveLeavesTheEntityWithItsHolder) {
    auto box = scene->AddChild<Holder>();
    auto part = box->AddComponent<Part>();
    auto inner = part->AddChild<Child>();
    // The part has the Id of box, and box already sits under that Id among the scene's children.
    EXPECT_THROW(scene->AddChild(part.get()), DuplicateKeyException);
    EXPECT_EQ(box->GetComponent<Part>(), part.get());
    EXPECT_EQ(part->Parent(), box.get());
    EXPECT_EQ(scene->GetChild(box->Id), box.get());

    // From here on only box keeps the part alive. Had the failed move dropped it from box, this
    // line would free it under its own child.
    part = nullptr;
    inner->Dispose();  // detaches from its holder, which must still be alive
    EXPECT_TRUE(inner->IsDisposed());
    EXPECT_TRUE(Trace().back() == "destroy Child " + std::to_string(inner->Id));
}

TEST_F(EntityTest, DependantsAddedByADestroySystemAreDisposedWithTheirHolder) {
    auto mourner = scene->AddChild<Mourner>();
    mourner->Dispose();
    mourner = nullptr;
    // A dying child leaves a component on its holder, whose components were disposed already.
    auto plain = scene->AddChild<Pooled>();
    plain->AddChild<Heir>();
    plain->Dispose();
    plain = nullptr;
    // Two from the Mourner, a child and a component, and one from the Heir.
    ASSERT_EQ(Effects().size(), 3u);
    for (const Ref<Entity>& effect : Effects()) {
        EXPECT_TRUE(effect->IsDisposed());
        EXPECT_EQ(effect->Parent(), nullptr);
    }
    Frame();  // an effect left alive would read its freed holder here
    EXPECT_TRUE(Trace().empty());
}

TEST_F(EntityTest, RootSceneReleasedWithoutDisposeDisposesItsTree) {
    // Created without a parent, so the reference held by this test is what keeps the scene alive.
    Ref<Scene> zone = EntitySceneFactory::CreateScene(5, SceneType::Zone, "zone", nullptr);
    zone->AddChild<Holder>();
    auto effect = zone->AddChild<Effect>();
    // Read now, because the scene can no longer be asked once its last reference is gone.
    int64_t zoneInstanceId = zone->InstanceId();
    zone = nullptr;

    EXPECT_TRUE(effect->IsDisposed());
    EXPECT_EQ(effect->Parent(), nullptr);
    EXPECT_EQ(effect->Domain(), nullptr);
    EXPECT_FALSE(EventSystem::Instance().IsRegister(zoneInstanceId));
    // The holder still sees its parent and domain while the scene goes away, just as in an
    // explicit disposal.
    EXPECT_EQ(Trace(), std::vector<std::string>{"destroy Holder id=0 parent=set domain=set children=0"});
    Frame();  // the effect is still queued: its update would read the freed scene
    EXPECT_EQ(Trace().size(), 1u);
}

// The domain walk of a holder visits every child, however a deserialise system changes the map.
TEST_F(EntityTest, DomainWalkSetsUpEverySiblingWhenOneDisposesItself) {
    std::vector<Ref<Entity>> children;
    for (int64_t id = 1; id <= 3; ++id)
        children.push_back(Entity::FromDocument(TypeOf<Fragile>(), id, {}, {}));
    Ref<Entity> loaded = Entity::FromDocument(TypeOf<Holder>(), 9, children, {});
    // Joining the domain starts the walk over the three children; the first one removes itself
    // from the map being walked.
    scene->AddChild(loaded.get());

    EXPECT_TRUE(children[0]->IsDisposed());
    // Index 0 holds Id 1, the one that disposed itself. The message prints i + 1, so it names the
    // child by its Id.
    for (size_t i = 1; i < children.size(); ++i) {
        EXPECT_EQ(children[i]->Domain(), scene) << "child " << i + 1;
        EXPECT_TRUE(EventSystem::Instance().IsRegister(children[i]->InstanceId())) << "child " << i + 1;
    }
    EXPECT_EQ(loaded->Children().size(), 2u);
}

// The disposal walk reaches every sibling. A dependant being disposed cannot move itself away (its
// destroy system's attempt is refused and logged), so it never takes its holder's map from under it.
TEST_F(EntityTest, DisposalWalkReachesEverySiblingWhenOneTriesToMoveAway) {
    Graveyard() = scene->AddChild<Holder>();
    auto holder = scene->AddChild<Holder>();
    // Id 1 puts the wanderer ahead of its siblings in the disposal walk, so children 2 and 3 are
    // still to come when it tries to leave.
    auto wanderer = holder->AddChildWithId<Wanderer>(1);
    auto second = holder->AddChildWithId<Child>(2);
    auto third = holder->AddChildWithId<Child>(3);
    holder->Dispose();
    EXPECT_TRUE(wanderer->IsDisposed());
    EXPECT_EQ(wanderer->Parent(), nullptr);
    EXPECT_EQ(Graveyard()->GetChild(1), nullptr);
    EXPECT_TRUE(second->IsDisposed());
    EXPECT_TRUE(third->IsDisposed());
    EXPECT_EQ(third->Parent(), nullptr);
    EXPECT_EQ(Exceptions(), std::vector<std::string>{
                                "ET.InvalidOperationException: cant set parent while disposing: Wanderer"});
}

// A careless game: random additions, moves, disposals and dropped references, with destroy systems
// that add, and dispose holders. After every step each entity still held is either disposed and
// detached, or held by its parent in the right map and in the scene's domain.
TEST_F(EntityTest, RandomTreeOperationsKeepEveryLinkValid) {
    // The fixed seed gives the same draws on every run. Since the destroy systems share the
    // engine, adding or removing a draw anywhere changes everything after it.
    std::mt19937 random(20261223);
    RandomSource() = &random;
    std::vector<Ref<Entity>> held;
    // Falls back to the scene while nothing is held. It may also return a disposed entity, so
    // refused operations are part of the run.
    auto pick = [&]() -> Entity* { return held.empty() ? scene : held[random() % held.size()].get(); };
    auto isAncestor = [](Entity* ancestor, Entity* entity) {
        // Starts at the entity itself, so an entity counts as its own ancestor. The walk ends at
        // null or at an entity that is its own parent, which would otherwise loop forever.
        for (Entity* e = entity; e && e != e->Parent(); e = e->Parent())
            if (e == ancestor) return true;
        return false;
    };
    for (int step = 0; step < 3000; ++step) {
        Entity* target = pick();
        // The scene is chosen outright in a third of the steps, so additions keep succeeding even
        // when most held entities are disposed.
        Entity* holder = random() % 3 == 0 ? scene : pick();
        try {
            // Two of the seven values add a node, which lets the tree grow against the disposals.
            switch (random() % 7) {
                case 0:
                case 1:
                    // If the addition throws, nothing is pushed, so held contains only entities
                    // that were really added.
                    held.push_back(holder->AddChild<RandomNode>());
                    break;
                case 2:
                    held.push_back(holder->AddComponent<RandomPart>());
                    break;
                case 3:  // a move, never into the entity's own subtree
                    if (target != scene && !isAncestor(target, holder)) {
                        if (random() % 2) {
                            holder->AddChild(target);
                        } else {
                            holder->AddComponent(target);
                        }
                    }
                    break;
                case 4:
                    if (target != scene) target->Dispose();
                    break;
                case 5:
                    // Drops only the test's reference: an entity still in the tree lives on
                    // through its holder but is no longer checked directly.
                    if (!held.empty()) held.erase(held.begin() + long(random() % held.size()));
                    break;
                default:
                    // One chance in 7 times one in 8: about 54 frames over the 3000 steps.
                    if (random() % 8 == 0) Frame(16);
                    break;
            }
        } catch (const Exception&) {
            // Refused operations (no domain, duplicate, self) must leave everything consistent.
        }
        for (const Ref<Entity>& e : held) {
            if (e->IsDisposed()) {
                // continue skips the link checks below, which apply only to living entities.
                ASSERT_EQ(e->Parent(), nullptr) << "step " << step;
                continue;
            }
            Entity* parent = e->Parent();
            ASSERT_NE(parent, nullptr) << "step " << step;
            ASSERT_FALSE(parent->IsDisposed()) << "step " << step;
            ASSERT_EQ(e->Domain(), scene) << "step " << step;
            bool inChildren = parent->GetChild(e->Id) == e.get();
            // The component map is keyed by class, so a hit may be another object of that class;
            // the pointers are compared as well.
            bool inComponents = parent->Components().find(&e->GetType()) &&
                                parent->Components().find(&e->GetType())->get() == e.get();
            // True only if exactly one map holds the entity: being in neither and being in both
            // fail alike.
            ASSERT_TRUE(inChildren != inComponents) << "step " << step;
        }
    }
    EXPECT_TRUE(Trace().empty());
    // Guards against an empty success: had the tree died out early, the checks above would have
    // had little left to look at.
    EXPECT_GT(EventSystem::Instance().EntityCount(), 10u);  // the game was still going at the end
}

}  // namespace ET::Tests
