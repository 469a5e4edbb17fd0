#pragma once
// A randomized careless caller of the entity runtime, shared by the runtime tests (short seeded
// runs) and the RuntimeDriverFuzz target (the fuzz input makes every choice).
//
// It adds, removes and moves children and components, disposes and drops entities, revives
// disposed ones, loads entities from documents, runs frames, starts and removes timers, starts
// timer waits and object waits on shared tokens, cancels tokens and closes the game. Its own systems,
// timer handler and resumed waits act again from inside the runtime's calls (a few levels deep): they
// dispose their own entity or its holder, move components their holder is asked for, add dependants,
// cancel tokens and close the game. After every step it checks:
//   - every live child is held by its parent under its Id and every live component under its class,
//     in the process scene's domain and registered, and the process scene is its own parent;
//     nothing is registered outside the tree;
//   - an entity the caller keeps is either live in the tree or disposed and detached;
//   - no entity sits twice in the entity pool, and every pooled one is disposed and detached;
//   - destroy ran once per life of an entity (a life starts at awake, deserialise or revival).
// At the end it closes the game and checks that nothing is registered, no wait's frame is left and
// no entity of its classes is alive outside the entity pool. A failed check is kept as text in
// `Failure()`; memory faults are left to the sanitizers. Main thread only; one driver at a time.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "codemodules/ResidentModules.h"
#include "engine/loop/Clock.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Log.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Game.h"
#include "runtime/services/TimeHelper.h"
#include "runtime/services/TimeInfo.h"
#include "runtime/task/ETCancellationToken.h"
#include "runtime/task/ETVoid.h"
#include "runtime/timer/ITimer.h"
#include "runtime/timer/TimerComponent.h"
#include "runtime/wait/ETCancelationTokenHelper.h"
#include "runtime/wait/ObjectWait.h"

namespace ET::Driving {

// Where the driver's choices come from.
class Choices {
public:
    virtual ~Choices() = default;
    // A number below `bound` (at least 1).
    virtual uint32_t Below(uint32_t bound) = 0;
    // Whether choices are left; a fuzz input runs out.
    [[nodiscard]] virtual bool More() const = 0;
};

class SeededChoices final : public Choices {
public:
    explicit SeededChoices(uint32_t seed) : random(seed) {}
    uint32_t Below(uint32_t bound) override { return uint32_t(random() % bound); }
    [[nodiscard]] bool More() const override { return true; }

private:
    std::mt19937 random;
};

// One byte per choice (two for large bounds); 0 once the input is used up.
class ByteChoices final : public Choices {
public:
    ByteChoices(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint32_t Below(uint32_t bound) override {
        if (at >= size) return 0;
        uint32_t value = data[at++];
        if (bound > 256 && at < size) value = value << 8 | data[at++];
        return value % bound;
    }
    [[nodiscard]] bool More() const override { return at < size; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Counts the live objects and running coroutine frames of the driver.
struct Tally {
    int64_t objects = 0;
    int64_t frames = 0;
};
inline Tally& Counts() {
    static Tally tally;
    return tally;
}
struct Alive {
    Alive() { ++Counts().objects; }
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;
    ~Alive() { --Counts().objects; }
};
struct FrameAlive {
    FrameAlive() { ++Counts().frames; }
    FrameAlive(const FrameAlive&) = delete;
    FrameAlive& operator=(const FrameAlive&) = delete;
    ~FrameAlive() { --Counts().frames; }
};

// How many lives an entity of the driver had, and how often its destroy systems ran.
struct Life {
    int Lives = 0;
    int Destroys = 0;
    Alive alive;
};

class DriverNode final : public Entity,
                         public Life,
                         public IAwake<>,
                         public IUpdate,
                         public IDestroy,
                         public IAddComponent,
                         public IGetComponent {};
class DriverPart final : public Entity, public Life, public IAwake<>, public IDestroy {};
class DriverLoaded final : public Entity,
                           public Life,
                           public IAwake<>,
                           public IDeserialize,
                           public IDestroy,
                           public ISerializeToEntity {};

struct DriverSignal : IWaitType {
    int32_t Error = 0;
};
struct DriverReply : IWaitType {
    int32_t Error = 0;
};

inline constexpr int32_t DriverTimerType = 7;

class RuntimeDriver;
namespace detail {
inline RuntimeDriver*& Current() {
    static RuntimeDriver* current = nullptr;
    return current;
}
}  // namespace detail

class RuntimeDriver {
public:
    explicit RuntimeDriver(Choices& choices)
        : choices(choices), clock(Resume()), previousLog(Log::InitLog(std::make_shared<ET::SilentLog>())) {
        detail::Current() = this;
        Game::Close();
        ObjectPool::Instance().Dispose();  // what earlier runs left there is counted from here on
        TimeInfo::Instance().Update();
        start = Counts();
        Runtime();
    }
    ~RuntimeDriver() {
        if (!finished) Finish();
        detail::Current() = nullptr;
        Resume() = clock->NowMs() + 1000;
        Log::InitLog(std::move(previousLog));
    }
    RuntimeDriver(const RuntimeDriver&) = delete;
    RuntimeDriver& operator=(const RuntimeDriver&) = delete;

    static RuntimeDriver* Current() { return detail::Current(); }

    // Steps while choices are left, at most `steps`; false at the first failed check.
    bool Run(int steps) {
        for (int i = 0; i < steps && choices.More() && failure.empty(); ++i)
            Step();
        return failure.empty();
    }

    // One operation, then the checks.
    void Step() {
        ++step;
        budget = 48;
        try {
            Operate();
        } catch (const std::exception&) {
            // A refused call (no domain, a duplicate, a cancelled token) must leave all consistent.
        }
        Runtime();
        Check();
    }

    // Closes the game and checks that nothing is left.
    bool Finish() {
        finished = true;
        Game::Close();
        closed = true;
        held.clear();
        tokens.clear();
        timerIds.clear();
        if (failure.empty()) CheckNothingLeft();
        return failure.empty();
    }

    [[nodiscard]] const std::string& Failure() const { return failure; }
    [[nodiscard]] int Steps() const { return step; }

    // --- Called back from the driver's systems, timer handler and resumed waits. ---

    void Awoken(Life* life) { ++life->Lives; }
    void Destroyed(Entity* self, Life* life) {
        if (++life->Destroys > life->Lives)
            Fail("destroy ran " + std::to_string(life->Destroys) + " times in " +
                 std::to_string(life->Lives) + " lives of a " + self->GetType().Name());
    }
    // Acts again from inside a call of the runtime: `self` is the entity whose system runs (or
    // null), `other` the component it is told of or asked for.
    void Act(Entity* self, Entity* other) {
        if (closed || depth >= 3 || budget <= 0) return;
        --budget;
        ++depth;
        try {
            ActOnce(self, other);
        } catch (const std::exception&) {
            // Refused, as at the top level.
        }
        --depth;
    }

private:
    static int64_t& Resume() {
        static int64_t resume = 1772323200000;  // the id generator must never see its clock go back
        return resume;
    }
    static std::vector<const Type*> Types();

    void Fail(std::string what) {
        if (failure.empty()) failure = "step " + std::to_string(step) + ": " + std::move(what);
    }
    bool Chance(uint32_t in) { return choices.Below(in) == 0; }

    // Registers the classes again after a Close and puts a timer component on the scene.
    void Runtime() {
        if (closed) {
            EventSystem::Instance().Add(Types());
            closed = false;
        }
        Scene* scene = Game::Scene();
        if (!TimerComponent::Instance && !scene->GetComponent<TimerComponent>())
            scene->AddComponent<TimerComponent>();
    }

    void Close() {
        Game::Close();
        closed = true;  // nothing more acts in this step: the closed game has no systems
    }

    // A live holder: the scene or an entity the caller keeps (sometimes a disposed one).
    // Held by the caller for the whole operation: the operation itself may drop the driver's references.
    Ref<Entity> PickHolder() {
        if (held.empty() || Chance(4)) return Game::Scene();
        Ref<Entity> holder = held[choices.Below(uint32_t(held.size()))];
        return holder->IsDisposed() && !Chance(8) ? Game::Scene() : holder.get();
    }
    Ref<Entity> PickHeld() { return held.empty() ? nullptr : held[choices.Below(uint32_t(held.size()))]; }
    Ref<ETCancellationToken> PickToken() {
        if (Chance(3)) return nullptr;
        auto& token = tokens[choices.Below(uint32_t(tokens.size()))];
        if (!token) token = MakeRef<ETCancellationToken>();
        return token;
    }
    void Keep(Entity* entity) {
        if (!entity) return;
        if (held.size() >= 64) held.erase(held.begin() + long(choices.Below(uint32_t(held.size()))));
        held.emplace_back(entity);
    }

    static bool IsInSubtree(Entity* root, Entity* entity) {
        for (Entity* e = entity; e; e = e->Parent()) {
            if (e == root) return true;
            if (e->Parent() == e) break;
        }
        return false;
    }

    // Moves (or revives) an entity; a revival of one that was wholly disposed starts a new life.
    void Place(Entity* holder, Entity* entity, bool asComponent) {
        if (!holder || !entity || IsInSubtree(entity, holder)) return;
        // Counted before the call: the systems it runs may already dispose the entity again.
        Life* life = entity->IsDisposed() && !entity->Parent() ? dynamic_cast<Life*>(entity) : nullptr;
        if (life) ++life->Lives;
        Ref<Entity> keep(entity);
        Ref<Entity> keepHolder(holder);
        try {
            if (asComponent) {
                holder->AddComponent(entity);
            } else {
                holder->AddChild(entity);
            }
        } catch (...) {
            if (life && entity->IsDisposed() && !entity->Parent()) --life->Lives;  // refused: it never joined
            throw;
        }
    }

    void AddNode(Entity* holder) {
        const bool pooled = Chance(2);
        switch (choices.Below(4)) {
            case 0:
                Keep(holder->AddComponent<DriverNode>(pooled));
                break;
            case 1:
                Keep(holder->AddComponent(TypeOf<DriverPart>(), pooled));
                break;
            case 2:
                Keep(holder->AddChildWithId<DriverNode>(1 + choices.Below(6), pooled));
                break;
            default:
                Keep(holder->AddChild<DriverNode>(pooled));
                break;
        }
    }

    void Remove(Entity* holder) {
        switch (choices.Below(3)) {
            case 0:
                holder->RemoveComponent<DriverNode>();
                break;
            case 1:
                holder->RemoveComponent(TypeOf<DriverPart>());
                break;
            default:
                if (Ref<Entity> e = PickHeld()) holder->RemoveComponent(e.get());
                break;
        }
    }

    void Load(Entity* holder) {
        std::vector<Ref<Entity>> children;
        // The children join with their holder, not through Place: their first life is counted here.
        for (uint32_t n = choices.Below(3); n > 0; --n) {
            children.push_back(
                Entity::FromDocument(TypeOf<DriverLoaded>(), IdGenerater::Instance().GenerateId(), {}, {}));
            ++static_cast<DriverLoaded*>(children.back().get())->Lives;
        }
        Ref<Entity> loaded =
            Entity::FromDocument(TypeOf<DriverLoaded>(), IdGenerater::Instance().GenerateId(), children, {});
        Keep(loaded);
        for (auto& child : children)
            Keep(child);
        Place(holder, loaded, Chance(3));
    }

    void Frame() {
        clock->Advance(int64_t(choices.Below(4)) * int64_t(choices.Below(200)));
        Game::Update();
        if (Chance(3)) Game::LateUpdate();
    }

    void NewTimer() {
        TimerComponent* timers = TimerComponent::Instance;
        if (!timers) return;
        int64_t id = 0;
        switch (choices.Below(3)) {
            case 0:
                id = timers->NewOnceTimer(TimeHelper::ServerNow() + choices.Below(600), DriverTimerType);
                break;
            case 1:
                id = timers->NewRepeatedTimer(100 + choices.Below(300), DriverTimerType);
                break;
            default:
                id = timers->NewFrameTimer(DriverTimerType);
                break;
        }
        if (timerIds.size() < 32) timerIds.push_back(id);
    }

    // A tracked timer, or any pending timer action of the component (waits included).
    void RemoveTimer() {
        TimerComponent* timers = TimerComponent::Instance;
        if (!timers) return;
        int64_t id = 0;
        if (!timerIds.empty() && Chance(2)) {
            size_t at = choices.Below(uint32_t(timerIds.size()));
            id = timerIds[at];
            timerIds.erase(timerIds.begin() + long(at));
        } else if (const auto* actions = timers->HeldChildren(); actions && !actions->empty()) {
            id = actions->at(choices.Below(uint32_t(actions->size()))).first;
        }
        timers->Remove(id);
    }

    void StartWait();
    void ObjectWaits();

    void CancelToken() {
        auto& token = tokens[choices.Below(uint32_t(tokens.size()))];
        if (!token) return;
        Ref<ETCancellationToken> cancelled = std::move(token);
        token = MakeRef<ETCancellationToken>();
        cancelled->Cancel();
    }

    void Operate() {
        Ref<Entity> holder = PickHolder();
        switch (choices.Below(20)) {
            case 0:
            case 1:
                AddNode(holder);
                break;
            case 2:
                Place(holder, PickHeld(), Chance(2));
                break;
            case 3:
                if (Ref<Entity> e = PickHeld()) e->Dispose();
                break;
            case 4:
                Remove(holder);
                break;
            case 5:
                if (!held.empty()) held.erase(held.begin() + long(choices.Below(uint32_t(held.size()))));
                break;
            case 6:
            case 7:
                Frame();
                break;
            case 8:
                NewTimer();
                break;
            case 9:
                RemoveTimer();
                break;
            case 10:
            case 11:
                StartWait();
                break;
            case 12:
                ObjectWaits();
                break;
            case 13:
                CancelToken();
                break;
            case 14:
                if (Chance(4)) Close();
                break;
            case 15:
                Load(holder);
                break;
            case 16:
                if (Chance(8)) Game::Scene()->RemoveComponent<TimerComponent>();
                break;
            default:
                if (EventSystem::Instance().EntityCount() > 300) {
                    Close();
                } else {
                    AddNode(holder);
                }
                break;
        }
    }

    void ActOnce(Entity* self, Entity* other) {
        switch (choices.Below(16)) {
            case 0:
                if (self) self->Dispose();
                break;
            case 1:
                if (self && self->Parent() && self->Parent() != self->Domain()) self->Parent()->Dispose();
                break;
            case 2:
                if (self) Keep(self->AddChild<DriverNode>(Chance(2)));
                break;
            case 3:
                if (self && self->Parent()) Keep(self->Parent()->AddComponent<DriverPart>(Chance(2)));
                break;
            case 4:  // the component being told of or asked for goes elsewhere
                Place(PickHolder(), other ? Ref<Entity>(other) : PickHeld(), Chance(2));
                break;
            case 5:
                Place(self, PickHeld(), Chance(2));
                break;
            case 6:
                CancelToken();
                break;
            case 7:
                if (Chance(6)) Close();
                break;
            case 8:
                NewTimer();
                break;
            case 9:
                RemoveTimer();
                break;
            case 10:
                StartWait();
                break;
            case 11:
                ObjectWaits();
                break;
            case 12:
                if (Ref<Entity> e = PickHeld()) e->Dispose();
                break;
            default:
                break;
        }
    }

    void CheckHeldBy(Entity* holder, Entity* entity, bool asComponent, Scene* scene, size_t& reached);
    void CheckTree();
    void CheckKept();
    void CheckPool();
    void Check() {
        if (!failure.empty()) return;
        CheckTree();
        CheckKept();
        CheckPool();
    }
    void CheckNothingLeft();

    Choices& choices;
    Engine::ScopedManualClock clock;
    std::shared_ptr<ILog> previousLog;
    std::vector<Ref<Entity>> held;
    std::vector<int64_t> timerIds;
    std::vector<Ref<ETCancellationToken>> tokens = std::vector<Ref<ETCancellationToken>>(3);
    std::string failure;
    Tally start;
    int step = 0;
    int depth = 0;
    int budget = 0;
    bool closed = true;
    bool finished = false;
};

// --- The driver's systems and timer handler: each acts again now and then. ---

inline void ActFrom(Entity* self, Entity* other = nullptr) {
    if (RuntimeDriver* driver = RuntimeDriver::Current()) driver->Act(self, other);
}
template <class T>
void AwakeFrom(T* self) {
    if (RuntimeDriver* driver = RuntimeDriver::Current()) {
        driver->Awoken(self);
        driver->Act(self, nullptr);
    }
}
template <class T>
void DestroyFrom(T* self) {
    if (RuntimeDriver* driver = RuntimeDriver::Current()) {
        driver->Destroyed(self, self);
        driver->Act(self, nullptr);
    }
}

class DriverNodeAwakeSystem final : public AwakeSystem<DriverNode> {
public:
    void Awake(DriverNode* self) override { AwakeFrom(self); }
};
class DriverNodeUpdateSystem final : public UpdateSystem<DriverNode> {
public:
    void Update(DriverNode* self) override { ActFrom(self); }
};
class DriverNodeDestroySystem final : public DestroySystem<DriverNode> {
public:
    void Destroy(DriverNode* self) override { DestroyFrom(self); }
};
class DriverNodeAddComponentSystem final : public AddComponentSystem<DriverNode> {
public:
    void AddComponent(DriverNode* self, Entity* component) override { ActFrom(self, component); }
};
class DriverNodeGetComponentSystem final : public GetComponentSystem<DriverNode> {
public:
    void GetComponent(DriverNode* self, Entity* component) override { ActFrom(self, component); }
};
class DriverPartAwakeSystem final : public AwakeSystem<DriverPart> {
public:
    void Awake(DriverPart* self) override { AwakeFrom(self); }
};
class DriverPartDestroySystem final : public DestroySystem<DriverPart> {
public:
    void Destroy(DriverPart* self) override { DestroyFrom(self); }
};
class DriverLoadedDeserializeSystem final : public DeserializeSystem<DriverLoaded> {
public:
    void Deserialize(DriverLoaded* self) override { ActFrom(self); }
};
class DriverLoadedDestroySystem final : public DestroySystem<DriverLoaded> {
public:
    void Destroy(DriverLoaded* self) override { DestroyFrom(self); }
};
class DriverTimer final : public ATimer<Object> {
public:
    static AttributeList Attributes() {
        return DeclareAttributes<DriverTimer>(TimerAttribute(DriverTimerType));
    }
    void Run(Object*) override { ActFrom(nullptr); }
};

inline std::vector<const Type*> RuntimeDriver::Types() {
    std::vector<const Type*> types = ResidentModules::FromHotFix().GetTypes();
    for (const Type* type : {&TypeOf<DriverNodeAwakeSystem>(), &TypeOf<DriverNodeUpdateSystem>(),
                             &TypeOf<DriverNodeDestroySystem>(), &TypeOf<DriverNodeAddComponentSystem>(),
                             &TypeOf<DriverNodeGetComponentSystem>(), &TypeOf<DriverPartAwakeSystem>(),
                             &TypeOf<DriverPartDestroySystem>(), &TypeOf<DriverLoadedDeserializeSystem>(),
                             &TypeOf<DriverLoadedDestroySystem>(), &TypeOf<DriverTimer>()})
        types.push_back(type);
    return types;
}

// --- Waits: each frame is counted; resumed code acts again. ---

inline ETVoid TimerWait(uint32_t kind, int64_t ms, Ref<ETCancellationToken> token) {
    FrameAlive alive;
    TimerComponent* timers = TimerComponent::Instance;
    try {
        switch (kind) {
            case 0:
                co_await timers->WaitAsync(ms, std::move(token));
                break;
            case 1:
                co_await timers->WaitTillAsync(timers->TimeNow() + ms, std::move(token));
                break;
            default:
                co_await timers->WaitFrameAsync(std::move(token));
                break;
        }
    } catch (const std::exception&) {
        // A cancelled token refuses the wait.
    }
    ActFrom(nullptr);
}

inline ETVoid CancelLater(Ref<ETCancellationToken> token, int64_t ms) {
    FrameAlive alive;
    try {
        co_await ETCancelationTokenHelper::CancelAfter(std::move(token), ms);
    } catch (const std::exception&) {
    }
    ActFrom(nullptr);
}

// The ObjectWait is used only before the first suspension: the frame does not keep it alive.
template <class T>
ETVoid ObjectWaitFor(ObjectWait* wait, int32_t timeout, Ref<ETCancellationToken> token) {
    FrameAlive alive;
    try {
        if (timeout > 0) {
            co_await wait->Wait<T>(timeout, std::move(token));
        } else {
            co_await wait->Wait<T>(std::move(token));
        }
    } catch (const std::exception&) {
        // A second wait for the class, or a cancelled token.
    }
    ActFrom(nullptr);
}

inline void RuntimeDriver::StartWait() {
    if (!TimerComponent::Instance) return;
    if (Chance(5)) {
        auto& token = tokens[choices.Below(uint32_t(tokens.size()))];
        if (!token) token = MakeRef<ETCancellationToken>();
        CancelLater(token, choices.Below(300));
        return;
    }
    TimerWait(choices.Below(3), 1 + choices.Below(500), PickToken());
}

inline void RuntimeDriver::ObjectWaits() {
    ObjectWait* wait = nullptr;
    for (const Ref<Entity>& e : held) {
        if (auto* found = dynamic_cast<ObjectWait*>(e.get()); found && !found->IsDisposed()) wait = found;
    }
    const uint32_t what = choices.Below(4);
    if (!wait || what == 0) {
        Ref<Entity> holder = PickHolder();
        Keep(Chance(2) ? holder->AddChild<ObjectWait>(Chance(2)).get()
                       : holder->AddComponent<ObjectWait>(Chance(2)).get());
        return;
    }
    const bool timed = TimerComponent::Instance && Chance(2);
    const int32_t timeout = timed ? int32_t(1 + choices.Below(400)) : 0;
    switch (what) {
        case 1:
            ObjectWaitFor<DriverSignal>(wait, timeout, PickToken());
            break;
        case 2:
            ObjectWaitFor<DriverReply>(wait, timeout, PickToken());
            break;
        default:
            if (Chance(2)) {
                wait->Notify(DriverSignal{});
            } else {
                wait->Notify(DriverReply{});
            }
            break;
    }
}

// --- The checks. ---

inline void RuntimeDriver::CheckHeldBy(Entity* holder, Entity* entity, bool asComponent, Scene* scene,
                                       size_t& reached) {
    const std::string name = entity->GetType().Name();
    const bool flaggedComponent = (uint8_t(entity->Status()) & uint8_t(EntityStatus::IsComponent)) != 0;
    if (entity->IsDisposed()) return Fail("a disposed " + name + " is still held");
    if (entity->IsPooled()) return Fail("a pooled " + name + " is held");
    if (entity->Parent() != holder) return Fail("a " + name + " is held by an entity that is not its parent");
    if (entity->Domain() != scene) return Fail("a " + name + " has another domain than the scene");
    if (flaggedComponent != asComponent) return Fail("a " + name + " is held in the other map");
    if (EventSystem::Instance().Get(entity->InstanceId()) != entity)
        return Fail("a held " + name + " is not registered");
    ++reached;
    if (const auto* children = entity->HeldChildren()) {
        for (const auto& [id, child] : *children) {
            if (child->Id != id) return Fail("a child of a " + name + " is held under another Id");
            CheckHeldBy(entity, child.get(), false, scene, reached);
        }
    }
    if (const auto* components = entity->HeldComponents()) {
        for (const auto& [type, component] : *components) {
            if (&component->GetType() != type)
                return Fail("a component of a " + name + " is held under another class");
            CheckHeldBy(entity, component.get(), true, scene, reached);
        }
    }
}

inline void RuntimeDriver::CheckTree() {
    Scene* scene = Game::Scene();
    if (scene->Parent() != scene || scene->Domain() != scene)
        return Fail("the process scene is not its own parent");
    size_t reached = 1;
    if (const auto* children = scene->HeldChildren()) {
        for (const auto& [id, child] : *children) {
            if (child->Id != id) return Fail("a child of the scene is held under another Id");
            CheckHeldBy(scene, child.get(), false, scene, reached);
        }
    }
    if (const auto* components = scene->HeldComponents()) {
        for (const auto& [type, component] : *components)
            CheckHeldBy(scene, component.get(), true, scene, reached);
    }
    if (failure.empty() && reached != EventSystem::Instance().EntityCount())
        Fail(std::to_string(EventSystem::Instance().EntityCount()) + " entities registered, " +
             std::to_string(reached) + " in the tree");
}

inline void RuntimeDriver::CheckKept() {
    for (const Ref<Entity>& e : held) {
        if (!failure.empty()) return;
        const std::string name = e->GetType().Name();
        if (e->IsDisposed()) {
            if (e->Parent() || e->Domain()) Fail("a disposed " + name + " still points at its holder");
            continue;
        }
        if (!e->Parent() || e->Parent()->IsDisposed()) Fail("a live " + name + " has no live parent");
    }
}

inline void RuntimeDriver::CheckPool() {
    for (const Type* type :
         {&TypeOf<DriverNode>(), &TypeOf<DriverPart>(), &TypeOf<ObjectWait>(), &TypeOf<TimerAction>()}) {
        std::unordered_set<Entity*> seen;
        for (Entity* e : ObjectPool::Instance().Pooled(*type)) {
            if (!seen.insert(e).second) return Fail("a " + type->Name() + " sits twice in the entity pool");
            if (!e->IsDisposed() || e->Parent() || !e->IsPooled())
                return Fail("a " + type->Name() + " in the entity pool is live or held");
        }
    }
}

inline void RuntimeDriver::CheckNothingLeft() {
    if (EventSystem::Instance().EntityCount() != 0)
        return Fail(std::to_string(EventSystem::Instance().EntityCount()) +
                    " entities registered after Close");
    if (Counts().frames != start.frames)
        return Fail(std::to_string(Counts().frames - start.frames) + " wait frames left after Close");
    int64_t pooled = 0;
    for (const Type* type : {&TypeOf<DriverNode>(), &TypeOf<DriverPart>(), &TypeOf<DriverLoaded>()})
        pooled += int64_t(ObjectPool::Instance().Count(*type));
    if (Counts().objects - start.objects != pooled)
        Fail(std::to_string(Counts().objects - start.objects - pooled) +
             " entities alive outside the pool after Close");
}

}  // namespace ET::Driving
