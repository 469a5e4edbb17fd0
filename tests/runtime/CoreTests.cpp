/*
 * Checks the runtime's core pieces one at a time: type descriptors with their factory and
 * attributes, the entity pool and the plain-object pool, text forms and the ring queue. The small
 * classes at the top supply the inheritance and attribute cases that the tests compare. The pools
 * and the event system are shared instances that outlive a test, so the pool tests finish by
 * disposing the pool and the registry test by adding an empty type list. Just the last test uses
 * the runtime fixture, because it places entities in a scene.
 */
#include <gtest/gtest.h>

#include "RuntimeFixture.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/DisposeObject.h"
#include "runtime/core/Module.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/core/RingQueue.h"
#include "runtime/core/Type.h"
#include "runtime/entity/Entity.h"
#include "runtime/timer/TimerComponent.h"

namespace ET::Tests {

class Recycled : public Entity, public IAwake<> {};
// Used nowhere else: the first thing the process sees of it is an instance.
class MetFirstAsInstance : public Entity, public IAwake<>, public IUpdate {
public:
    // The value 7 is not compared; the last test counts that exactly one timer attribute is
    // reachable from the instance's descriptor.
    static AttributeList Attributes() { return DeclareAttributes<MetFirstAsInstance>(TimerAttribute(7)); }
};
// Lets the pool test ask for a derived class while base instances wait: a pool that matched by
// base would hand out the wrong class.
class RecycledDerived : public Recycled {};

class Handler : public Object {
public:
    static AttributeList Attributes() {
        return DeclareAttributes<Handler>(TimerAttribute(1), NoMemoryCheck{});
    }
};
// Declares no list of its own, so Handler's is found through inheritance; a lookup with inherit
// set to false must still come back empty.
class InheritsHandler : public Handler {};
class ExtendsHandler : public Handler {
public:
    static AttributeList Attributes() {
        // This function hides the base's, so the base list has to be joined in by hand. Base first
        // gives {1, 2}; the class named in DeclareAttributes marks the owner, which is how inherit
        // = false leaves just {2}.
        return Handler::Attributes() + DeclareAttributes<ExtendsHandler>(TimerAttribute(2));
    }
};

TEST(Type, NamesFlagsAndFactory) {
    const Type& type = TypeOf<TimerComponent>();
    EXPECT_EQ(type.FullName(), "ET.TimerComponent");
    EXPECT_EQ(type.Name(), "TimerComponent");
    EXPECT_TRUE(type.Is(TypeFlag::Entity));
    EXPECT_TRUE(type.Is(TypeFlag::IUpdate));
    EXPECT_FALSE(type.Is(TypeFlag::IFixUpdate));
    // Compared by address: const does not create a second descriptor, so code may use a
    // descriptor's address as the identity of a class.
    EXPECT_EQ(&TypeOf<const TimerComponent>(), &type);

    Ref<Object> made = type.CreateInstance();
    ASSERT_NE(made.get(), nullptr);
    EXPECT_EQ(&made->GetType(), &type);
    EXPECT_EQ(TypeOf<Entity>().FullName(), "ET.Entity");
    EXPECT_EQ(TypeOf<TimerComponentAwakeSystem>().Name(), "TimerComponentAwakeSystem");
    EXPECT_EQ(TypeOf<UpdateSystem<TimerComponent>>().Name(), "UpdateSystem<ET.TimerComponent>");
    EXPECT_EQ(TypeOf<UpdateSystem<TimerComponent>>().CreateInstance().get(), nullptr);  // abstract
}

TEST(Type, AttributesAreInheritedAndOwnOnesAreKnown) {
    // Keeps the order in which the attributes are returned, so the comparisons below check order
    // as well as content.
    auto timers = [](const Type& type, bool inherit) {
        std::vector<int32_t> values;
        for (auto* a : type.GetCustomAttributes<TimerAttribute>(inherit))
            values.push_back(a->Type());
        return values;
    };
    EXPECT_EQ(timers(TypeOf<Handler>(), false), std::vector<int32_t>{1});
    EXPECT_EQ(timers(TypeOf<InheritsHandler>(), true), std::vector<int32_t>{1});
    EXPECT_TRUE(timers(TypeOf<InheritsHandler>(), false).empty());
    EXPECT_EQ(timers(TypeOf<ExtendsHandler>(), true), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(timers(TypeOf<ExtendsHandler>(), false), std::vector<int32_t>{2});
    // Every system inherits the system attribute from its base.
    EXPECT_TRUE(TypeOf<TimerComponentUpdateSystem>().IsDefined(TypeOf<ObjectSystemAttribute>()));
    EXPECT_FALSE(TypeOf<TimerComponentUpdateSystem>().IsDefined(TypeOf<ObjectSystemAttribute>(), false));
}

TEST(Type, RegistryIgnoresAttributesThatAreNotBaseAttributes) {
    EventSystem::Instance().Add(std::vector<const Type*>{&TypeOf<Handler>()});
    EXPECT_EQ(EventSystem::Instance().GetTypes(TypeOf<TimerAttribute>()).size(), 1u);
    EXPECT_TRUE(EventSystem::Instance().GetTypes(TypeOf<NoMemoryCheck>()).empty());
    EventSystem::Instance().Add(std::vector<const Type*>{});
}

TEST(ObjectPool, FetchesInRecyclingOrderByExactClass) {
    auto& pool = ObjectPool::Instance();
    // The test keeps its own references to a and b, so neither can be freed and have its address
    // reused, which would make the pointer comparisons meaningless.
    Ref<Entity> a = pool.Fetch(TypeOf<Recycled>());
    Ref<Entity> b = pool.Fetch(TypeOf<Recycled>());
    pool.Recycle(a.get());
    pool.Recycle(b.get());
    EXPECT_NE(pool.Fetch(TypeOf<RecycledDerived>()).get(), a.get());
    EXPECT_EQ(pool.Fetch(TypeOf<Recycled>()).get(), a.get());
    EXPECT_EQ(pool.Fetch(TypeOf<Recycled>()).get(), b.get());
    EXPECT_EQ(pool.Fetch(TypeOf<Handler>()).get(), nullptr);  // not an entity

    // Recycled between fetches, an entity queues behind those already waiting; each waits once.
    Ref<Entity> c = pool.Fetch(TypeOf<Recycled>());
    // The pool was empty, so c is a new entity. The second recycling of a neither adds an entry
    // nor moves it: the queue is a, b, c, not b, c, a.
    for (Entity* e : {a.get(), b.get(), c.get(), a.get()})
        pool.Recycle(e);
    EXPECT_EQ(pool.Pooled(TypeOf<Recycled>()), (std::vector<Entity*>{a.get(), b.get(), c.get()}));
    EXPECT_EQ(pool.Fetch(TypeOf<Recycled>()).get(), a.get());
    // Now a has really left the queue, so this time recycling puts it at the back: a, b, c becomes
    // b, c, a.
    pool.Recycle(a.get());
    EXPECT_EQ(pool.Pooled(TypeOf<Recycled>()), (std::vector<Entity*>{b.get(), c.get(), a.get()}));
    EXPECT_EQ(pool.Count(TypeOf<Recycled>()), 3u);
    pool.Dispose();
    EXPECT_EQ(pool.Count(TypeOf<Recycled>()), 0u);
    EXPECT_FALSE(a->IsPooled() || b->IsPooled() || c->IsPooled());
    EXPECT_EQ(a->RefCount(), 1);  // the pool let go of what it kept
}

TEST(BasePool, RecyclesPlainObjectsAndDropsThemOnDispose) {
    auto& pool = BasePool::Instance();
    // This pool hands out raw pointers, so no reference here keeps the object alive; everything
    // fetched goes back before the pool is disposed at the end.
    auto* list = pool.Fetch<std::vector<int>>();
    pool.Recycle(list);
    EXPECT_EQ(pool.Fetch<std::vector<int>>(), list);
    // Oldest first, however recycling and fetching interleave.
    auto* second = pool.Fetch<std::vector<int>>();
    auto* third = pool.Fetch<std::vector<int>>();
    pool.Recycle(list);
    pool.Recycle(second);
    EXPECT_EQ(pool.Fetch<std::vector<int>>(), list);
    // At this point second is still waiting and third joins behind it, hence a count of 2 and the
    // order second, third.
    pool.Recycle(third);
    EXPECT_EQ(pool.Count(TypeOf<std::vector<int>>()), 2u);
    EXPECT_EQ(pool.Fetch<std::vector<int>>(), second);
    EXPECT_EQ(pool.Fetch<std::vector<int>>(), third);
    EXPECT_EQ(pool.Count(TypeOf<std::vector<int>>()), 0u);
    pool.Recycle(list);
    pool.Recycle(second);
    pool.Recycle(third);
    pool.Dispose();
    EXPECT_EQ(pool.Count(TypeOf<std::vector<int>>()), 0u);
}

TEST(Object, TextForms) {
    Ref<Recycled> entity = MakeRef<Recycled>();
    EXPECT_EQ(entity->ToString(), "Recycled");
    Ref<Handler> plain = MakeRef<Handler>();
    EXPECT_EQ(plain->ToString(), "{}");
}

TEST(RingQueue, DequeueFromAnEmptyQueueFails) {
    RingQueue<int> queue;
    EXPECT_THROW(queue.Dequeue(), InvalidOperationException);
    queue.Enqueue(1);
    EXPECT_EQ(queue.Dequeue(), 1);
    EXPECT_THROW(queue.Dequeue(), InvalidOperationException);
    // Two failed calls around one successful one must leave the count at 0; a failing Dequeue may
    // not change the queue.
    EXPECT_EQ(queue.Count(), 0u);
}

// However a class is first reached (an instance placed in the tree, or its descriptor), its
// descriptor is the same: it can create the class and knows its attributes.
TEST_F(RuntimeTest, ClassFirstMetThroughAnInstanceCanBeCreated) {
    // The order matters: the instance is made and placed before this test names the class through
    // TypeOf, and an earlier use elsewhere in the process would empty the test of meaning.
    Ref<MetFirstAsInstance> made = MakeRef<MetFirstAsInstance>();
    Game::Scene()->AddChild(made.get());
    const Type& seen = made->GetType();
    EXPECT_EQ(seen.Name(), "MetFirstAsInstance");

    const Type& declared = TypeOf<MetFirstAsInstance>();
    EXPECT_EQ(&seen, &declared);
    EXPECT_TRUE(seen.CanCreateInstance());
    EXPECT_EQ(seen.GetCustomAttributes<TimerAttribute>().size(), 1u);
    // Goes through the descriptor obtained from the instance, so it fails if that one was built
    // without a factory.
    EXPECT_NE(ObjectPool::Instance().Fetch(seen).get(), nullptr);
    auto created = Game::Scene()->AddChild<MetFirstAsInstance>();
    EXPECT_EQ(&created->GetType(), &seen);
}

}  // namespace ET::Tests
