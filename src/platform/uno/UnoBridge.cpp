// The UNO side of the late-binding layer: office objects as automation objects
// through the local Invocation service, structures through core reflection,
// our own objects as document-event listeners, and the connection to the office.
#include "platform/uno/UnoBackend.h"
#include "platform/uno/UnoOfficeProcess.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <com/sun/star/beans/UnknownPropertyException.hpp>
#include <com/sun/star/beans/XExactName.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/document/XEventListener.hpp>
#include <com/sun/star/frame/XDesktop.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/WrappedTargetException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XSingleServiceFactory.hpp>
#include <com/sun/star/reflection/InvocationTargetException.hpp>
#include <com/sun/star/reflection/XIdlArray.hpp>
#include <com/sun/star/reflection/XIdlClass.hpp>
#include <com/sun/star/reflection/XIdlField2.hpp>
#include <com/sun/star/reflection/XIdlReflection.hpp>
#include <com/sun/star/script/CannotConvertException.hpp>
#include <com/sun/star/script/XInvocation2.hpp>
#include <com/sun/star/script/XTypeConverter.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <cppuhelper/weakref.hxx>
#include <rtl/bootstrap.hxx>

#include <list>
#include <map>
#include <mutex>
#include <set>

using namespace com::sun::star;
using rtl::OUString;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace kolba::ole {
namespace {

// Maps office values to automation values in both directions. FromAny and ToAny convert between
// Any and OleVariant. UnoObject reaches office members through adapters of the local Invocation
// service, kept in a most-recent-first cache. UnoStruct reads and writes structure fields through
// core reflection. EventListener carries office callbacks to our objects on the GUI thread. All of
// these share one Connection that is never destroyed: it holds the local context, the bridge, the
// remote context, the office process and the set of live wrappers. ServiceManager sets up the
// local side, drops a dead remote and starts the office when no pipe answers. Shutdown drops every
// wrapper's references before disposing the bridge and the local context.
OUString ToOU(const QString& s)
{
    // QString and OUString both hold UTF-16, so the code units are passed through with an explicit
    // length and no conversion.
    return OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}

QString FromOU(const OUString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength());
}

// The office's message of a UNO exception, unwrapped from the wrappers that the
// invocation and the office put around it.
QString MessageOf(const Any& ex)
{
    // invoke wraps the called method's exception in this type; the recursion unwraps nested
    // wrappers down to the innermost message.
    reflection::InvocationTargetException ite;
    if (ex >>= ite) {
        if (ite.TargetException.hasValue())
            return MessageOf(ite.TargetException);
        return FromOU(ite.Message);
    }
    lang::WrappedTargetException wte;
    // A wrapper with no target is not unwrapped; it falls through and reports its own message.
    if ((ex >>= wte) && wte.TargetException.hasValue())
        return MessageOf(wte.TargetException);
    uno::Exception e;
    if (ex >>= e) {
        QString msg = FromOU(e.Message);
        // An empty message falls back to the exception's type name.
        if (msg.isEmpty())
            msg = FromOU(ex.getValueTypeName());
        return msg;
    }
    return FromOU(ex.getValueTypeName());
}

[[noreturn]] void Raise(const QString& where, const uno::Exception& e)
{
    QString msg = MessageOf(uno::Any(e));
    if (msg.isEmpty())
        msg = QStringLiteral("office error");
    // A non-empty location is put first, as in "CreateInstance: message".
    throw EOleError(where.isEmpty() ? msg : where + QStringLiteral(": ") + msg);
}

// ---- the connection: local context, bridge, remote context

struct Connection {
    // Guards the live set, the listener map and the adapter list.
    std::mutex mutex;
    // Null until EnsureLocal and again after Shutdown; EnsureLocal tests this one field to decide
    // whether to start up.
    Reference<uno::XComponentContext> local;
    Reference<script::XTypeConverter> converter;
    Reference<lang::XSingleServiceFactory> invocation;
    Reference<reflection::XIdlReflection> reflection;
    // The bridge and the two remote references are set by TryConnect and cleared by DropRemote.
    Reference<bridge::XBridge> bridge;
    Reference<uno::XComponentContext> remote;
    Reference<lang::XMultiComponentFactory> remoteFactory;
    // The office started by Connect; Shutdown stops it or detaches it.
    OfficeProcess process;
    // Raw pointers, added and removed by UnoHeld's constructor and destructor under the mutex.
    std::set<class UnoHeld*> live;  // every automation object that holds a UNO value
    // The office's listener of each of our objects handed to it, so that the object
    // passed again (to remove it) is the listener the office holds.
    struct Listener {
        // Weak, so the map does not keep our object alive; ListenerOf purges expired entries.
        std::weak_ptr<IOleObject> sink;
        // Weak as well: once the office releases the listener, a new one is made on the next pass.
        uno::WeakReference<document::XEventListener> uno;
    };
    // Keyed by our object's address.
    std::map<const IOleObject*, Listener> listeners;
    // The invocation adapters of the office objects used last, most recent first. The
    // office hands the same object out again and again (a collection, the style
    // family, the picture of a page); each new adapter costs a dozen calls across
    // the pipe to learn the object's type. An entry holds its object, so its address
    // names no other object while it is here.
    struct Adapter {
        Reference<uno::XInterface> object;
        Reference<script::XInvocation2> invocation;
        Reference<beans::XExactName> exact;
    };
    // Most recent first, and never more than kAdapters entries after an insertion.
    std::list<Adapter> adapters;
    // The pipe used in place of a name that another user's socket holds.
    std::map<QString, QString> pipeInstead;
};

// With 32 entries, the 33rd insertion evicts the one at the back.
constexpr size_t kAdapters = 32;

Connection& Conn()
{
    static Connection* c = new Connection;  // never destroyed: static destruction must not touch UNO
    return *c;
}

// Base of every automation object that holds a UNO value; Shutdown clears them all.
class UnoHeld {
public:
    UnoHeld()
    {
        std::lock_guard lock(Conn().mutex);
        // Registered so that DropRemote and Shutdown can release every wrapper's references.
        Conn().live.insert(this);
    }
    virtual ~UnoHeld()
    {
        std::lock_guard lock(Conn().mutex);
        Conn().live.erase(this);
    }
    // Releases the wrapper's UNO references; a UnoObject or UnoStruct then raises EOleError
    // ("released") on later use instead of reaching the office.
    virtual void Drop() = 0;
};

void EnsureLocal()
{
    Connection& c = Conn();
    // Already set up: the local context lasts until Shutdown disposes it.
    if (c.local.is())
        return;
    // Without the office's fundamentalrc the first office type crossing the bridge disposes it.
    rtl::Bootstrap::set(OUString("URE_BOOTSTRAP"),
                        OUString("vnd.sun.star.pathname:/usr/lib/libreoffice/program/fundamentalrc"));
    try {
        // Starts a UNO runtime in this process. The converter, Invocation and reflection services
        // are created locally, so a failed name lookup raises here and does not go over the
        // bridge.
        c.local = cppu::defaultBootstrap_InitialComponentContext();
        auto smgr = c.local->getServiceManager();
        c.converter.set(smgr->createInstanceWithContext(OUString("com.sun.star.script.Converter"), c.local),
                        UNO_QUERY_THROW);
        c.invocation.set(smgr->createInstanceWithContext(OUString("com.sun.star.script.Invocation"), c.local),
                         UNO_QUERY_THROW);
        c.reflection.set(smgr->createInstanceWithContext(OUString("com.sun.star.reflection.CoreReflection"), c.local),
                         UNO_QUERY_THROW);
    } catch (const uno::Exception& e) {
        // Cleared so that the next call retries the whole start-up, since EnsureLocal tests only
        // this field.
        c.local.clear();
        Raise(QStringLiteral("UNO start-up"), e);
    }
}

// Forward declared because UnoStruct and UnoObject use both before their definitions.
OleVariant FromAny(const Any& a);
Any ToAny(const OleVariant& v);

// ---- structures through core reflection; a structure read from a member of another
// structure writes its changes back into that member, as an automation reference would.

class UnoStruct final : public IOleObject, public UnoHeld, public std::enable_shared_from_this<UnoStruct> {
public:
    // The parent and field are given only for a structure read out of another one; WriteBack uses
    // them.
    UnoStruct(Any value, std::shared_ptr<UnoStruct> parent = {}, Reference<reflection::XIdlField2> field = {})
        : m_value(std::move(value)), m_parent(std::move(parent)), m_field(std::move(field))
    {
    }
    void Drop() override
    {
        // Clearing the value makes Field raise "The structure was released".
        m_value.clear();
        m_field.clear();
        m_cls.clear();
    }
    const Any& value() const { return m_value; }

    OleVariant Get(const QString& name) override
    {
        auto f = Field(name);
        try {
            Any member = f->get(m_value);
            // A nested structure is linked to this one as its parent, so
            // s.Get("Size").Set("Width", 100) also updates s's own Size member.
            if (member.getValueTypeClass() == uno::TypeClass_STRUCT ||
                member.getValueTypeClass() == uno::TypeClass_EXCEPTION)
                return OleVariant(std::make_shared<UnoStruct>(member, shared_from_this(),
                                                              Reference<reflection::XIdlField2>(f, UNO_QUERY)));
            return FromAny(member);
        } catch (const uno::Exception& e) {
            Raise(name, e);
        }
        return {};
    }
    void Set(const QString& name, const OleVariant& v) override
    {
        auto f = Field(name);
        // XIdlField2's set takes the structure as an in-out argument, so it changes m_value in
        // place.
        Reference<reflection::XIdlField2> f2(f, UNO_QUERY);
        try {
            // The field's declared type is rebuilt from its reflected class and name for the
            // converter.
            const uno::Type type(f->getType()->getTypeClass(), f->getType()->getName());
            Any member = ToAny(v);
            // A field of type any takes the value as it comes, except in the enumeration case
            // below.
            if (type.getTypeClass() == uno::TypeClass_ANY) {
                // a number written over an enumeration keeps the enumeration's type
                const Any old = f->get(m_value);
                // Example: an any field holding an enumeration value, written with int 2, stores 2
                // as that enumeration type rather than as a long.
                if (old.getValueTypeClass() == uno::TypeClass_ENUM && member.getValueTypeClass() == uno::TypeClass_LONG)
                    member = Conn().converter->convertTo(member, old.getValueType());
                member = Any(member);
            } else {
                // The converter coerces, for example, a long of 100 into a short field; a value
                // that cannot be converted raises through Raise.
                member = Conn().converter->convertTo(member, type);
            }
            f2->set(m_value, member);
        } catch (const uno::Exception& e) {
            Raise(name, e);
        }
        // Reached only after a successful set; the change then travels up through every ancestor.
        WriteBack();
    }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        // Called with no arguments, a field name reads the field, so s("Width") equals
        // s.Get("Width").
        if (args.empty())
            return Get(name);
        throw EOleError(QStringLiteral("Structure %1 has no method %2").arg(FromOU(m_value.getValueTypeName()), name));
    }

private:
    void WriteBack()
    {
        // A top-level structure has no parent, so there is nothing to write back.
        if (m_parent && m_field.is()) {
            try {
                // Copies the whole changed structure into the parent's member, then the parent
                // does the same up the chain. If a write fails, propagation stops silently there.
                m_field->set(m_parent->m_value, m_value);
            } catch (const uno::Exception&) {
                return;
            }
            m_parent->WriteBack();
        }
    }
    Reference<reflection::XIdlField> Field(const QString& name)
    {
        if (!m_value.hasValue())
            throw EOleError(QStringLiteral("The structure was released"));
        // The reflected class is looked up once and cached until Drop.
        if (!m_cls.is())
            m_cls = Conn().reflection->forName(m_value.getValueTypeName());
        if (!m_cls.is())
            throw EOleError(QStringLiteral("Unknown structure type %1").arg(FromOU(m_value.getValueTypeName())));
        const auto fields = m_cls->getFields();
        for (const auto& f : fields) {
            // Case-insensitive; the first matching field wins.
            if (FromOU(f->getName()).compare(name, Qt::CaseInsensitive) == 0)
                return f;
        }
        throw EOleError(QStringLiteral("Unknown member %1 of %2").arg(name, FromOU(m_value.getValueTypeName())));
    }

    Any m_value;
    std::shared_ptr<UnoStruct> m_parent;
    Reference<reflection::XIdlField2> m_field;
    Reference<reflection::XIdlClass> m_cls;
};

// ---- office objects through the local Invocation service (an unknown name raises
// a catchable error there; through the remote one it disposes the bridge).

class UnoObject final : public IOleObject, public UnoHeld {
public:
    // The Invocation adapter is made lazily by Prepare on first access.
    explicit UnoObject(Reference<uno::XInterface> obj) : m_obj(std::move(obj)) {}
    void Drop() override
    {
        // With m_obj cleared, Prepare raises "The office object was released".
        m_inv.clear();
        m_exact.clear();
        m_obj.clear();
    }
    const Reference<uno::XInterface>& object() const { return m_obj; }

    OleVariant Get(const QString& name) override
    {
        Prepare();
        // XExactName maps a name written in any case to the member's real spelling; without it,
        // the name is passed as given.
        const OUString exact = Exact(name);
        try {
            // Property first, so a name that is both a property and a method reads as the
            // property.
            if (m_inv->hasProperty(exact))
                return FromAny(m_inv->getValue(exact));
            // Get on a method name calls it with no arguments.
            if (m_inv->hasMethod(exact))
                return Invoke(exact, {});
        } catch (const uno::Exception& e) {
            Raise(name, e);
        }
        throw EOleError(QStringLiteral("Unknown name: %1").arg(name));
    }
    void Set(const QString& name, const OleVariant& v) override
    {
        Prepare();
        const OUString exact = Exact(name);
        try {
            // This EOleError is not a uno::Exception, so it passes the catch below unchanged.
            if (!m_inv->hasProperty(exact))
                throw EOleError(QStringLiteral("Unknown property: %1").arg(name));
            m_inv->setValue(exact, ToAny(v));
        } catch (const uno::Exception& e) {
            Raise(name, e);
        }
    }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        Prepare();
        const OUString exact = Exact(name);
        try {
            // In Call, the method comes first; with no arguments, a property of that name is read
            // instead.
            if (m_inv->hasMethod(exact))
                return Invoke(exact, args);
            if (args.empty() && m_inv->hasProperty(exact))
                return FromAny(m_inv->getValue(exact));
        } catch (const uno::Exception& e) {
            Raise(name, e);
        }
        throw EOleError(QStringLiteral("Unknown method: %1").arg(name));
    }

private:
    void Prepare()
    {
        if (!m_obj.is())
            throw EOleError(QStringLiteral("The office object was released"));
        // This wrapper already has its adapter.
        if (m_inv.is())
            return;
        Connection& c = Conn();
        {
            std::lock_guard lock(c.mutex);
            // A linear search of at most 32 entries by interface pointer; wrappers of the same
            // object share one adapter, and a hit moves it to the front.
            for (auto it = c.adapters.begin(); it != c.adapters.end(); ++it) {
                if (it->object.get() == m_obj.get()) {
                    m_inv = it->invocation;
                    m_exact = it->exact;
                    c.adapters.splice(c.adapters.begin(), c.adapters, it);
                    return;
                }
            }
        }
        try {
            Any arg(m_obj);
            // The local Invocation service is given the office object as its only argument and
            // returns an adapter for it.
            Reference<uno::XInterface> inv = c.invocation->createInstanceWithArguments(Sequence<Any>(&arg, 1));
            // XInvocation2 is required; XExactName is optional and may stay null.
            m_inv.set(inv, UNO_QUERY_THROW);
            m_exact.set(inv, UNO_QUERY);
        } catch (const uno::Exception& e) {
            Raise(QString(), e);
        }
        // An evicted entry is moved here and released when this list goes out of scope, after the
        // mutex is unlocked.
        std::list<Connection::Adapter> evicted;
        {
            std::lock_guard lock(c.mutex);
            c.adapters.push_front({m_obj, m_inv, m_exact});
            // Over 32 entries, the least recently used one at the back leaves.
            if (c.adapters.size() > kAdapters)
                evicted.splice(evicted.begin(), c.adapters, std::prev(c.adapters.end()));
        }
    }
    OUString Exact(const QString& name)
    {
        const OUString n = ToOU(name);
        if (m_exact.is()) {
            const OUString e = m_exact->getExactName(n);
            // An empty result means no member has that name, so the name is used as given.
            if (!e.isEmpty())
                return e;
        }
        return n;
    }
    OleVariant Invoke(const OUString& exact, const std::vector<OleVariant>& args)
    {
        // Each argument is converted in order. The out-parameter indices and values that invoke
        // fills in are not returned to the caller.
        Sequence<Any> in(static_cast<sal_Int32>(args.size()));
        Any* p = in.getArray();
        for (size_t i = 0; i < args.size(); ++i)
            p[i] = ToAny(args[i]);
        Sequence<sal_Int16> outIndex;
        Sequence<Any> out;
        return FromAny(m_inv->invoke(exact, in, outIndex, out));
    }

    Reference<uno::XInterface> m_obj;
    Reference<script::XInvocation2> m_inv;
    Reference<beans::XExactName> m_exact;
};

// ---- our own objects as document-event listeners of the office

class EventListener final : public cppu::WeakImplHelper1<document::XEventListener> {
public:
    explicit EventListener(std::shared_ptr<IOleObject> sink) : m_sink(std::move(sink)) {}
    // Both callbacks come from the office on a bridge thread and are only queued from here.
    void SAL_CALL notifyEvent(const document::EventObject& e) override { Post("notifyEvent", Any(e)); }
    void SAL_CALL disposing(const lang::EventObject& e) override { Post("disposing", Any(e)); }

private:
    // The office calls on a bridge thread; the sink runs on the GUI thread.
    void Post(const char* method, const Any& event)
    {
        QCoreApplication* app = QCoreApplication::instance();
        // With no application object, the event is dropped.
        if (!app)
            return;
        // The queued call captures only a weak reference, so the event is dropped if the sink has
        // gone by the time it runs.
        std::weak_ptr<IOleObject> weak = m_sink;
        QString name = QString::fromLatin1(method);
        QMetaObject::invokeMethod(
            app,
            [weak, name, event]() {
                auto sink = weak.lock();
                // Also dropped once Shutdown has cleared the local context.
                if (!sink || !Conn().local.is())
                    return;
                try {
                    // The event is converted on the GUI thread and reaches the sink as a UnoStruct
                    // argument.
                    sink->Call(name, {FromAny(event)});
                } catch (const std::exception&) {
                    // an error of the handler becomes the call's error result; the office ignores it
                }
            },
            Qt::QueuedConnection);
    }
    std::shared_ptr<IOleObject> m_sink;
};

Reference<document::XEventListener> ListenerOf(const std::shared_ptr<IOleObject>& sink)
{
    Connection& c = Conn();
    std::lock_guard lock(c.mutex);
    // Purges entries whose object has died, so a new object at a reused address does not find a
    // stale listener.
    for (auto it = c.listeners.begin(); it != c.listeners.end();)
        it = it->second.sink.expired() ? c.listeners.erase(it) : std::next(it);
    if (auto it = c.listeners.find(sink.get()); it != c.listeners.end()) {
        // The weak reference becomes null once the office has released the listener; a new one is
        // made below.
        Reference<document::XEventListener> held(it->second.uno);
        if (held.is())
            return held;
    }
    // The listener holds the sink strongly for as long as the office holds the listener.
    Reference<document::XEventListener> l(new EventListener(sink));
    c.listeners[sink.get()] = {sink, uno::WeakReference<document::XEventListener>(l)};
    return l;
}

OleVariant FromAny(const Any& a)
{
    switch (a.getValueTypeClass()) {
    case uno::TypeClass_VOID: return {};
    // byte, short, unsigned short and long become Int.
    case uno::TypeClass_BOOLEAN: return OleVariant(*static_cast<const sal_Bool*>(a.getValue()) != 0);
    case uno::TypeClass_BYTE: return OleVariant(int(*static_cast<const sal_Int8*>(a.getValue())));
    case uno::TypeClass_SHORT: return OleVariant(int(*static_cast<const sal_Int16*>(a.getValue())));
    case uno::TypeClass_UNSIGNED_SHORT: return OleVariant(int(*static_cast<const sal_uInt16*>(a.getValue())));
    case uno::TypeClass_LONG: return OleVariant(int(*static_cast<const sal_Int32*>(a.getValue())));
    // An unsigned long becomes Int64, so 4294967295 stays positive.
    case uno::TypeClass_UNSIGNED_LONG: return OleVariant(std::int64_t(*static_cast<const sal_uInt32*>(a.getValue())));
    case uno::TypeClass_HYPER: return OleVariant(std::int64_t(*static_cast<const sal_Int64*>(a.getValue())));
    case uno::TypeClass_UNSIGNED_HYPER: return OleVariant(std::int64_t(*static_cast<const sal_uInt64*>(a.getValue())));
    case uno::TypeClass_FLOAT: return OleVariant(double(*static_cast<const float*>(a.getValue())));
    case uno::TypeClass_DOUBLE: return OleVariant(*static_cast<const double*>(a.getValue()));
    case uno::TypeClass_CHAR: return OleVariant(QString(QChar(*static_cast<const sal_Unicode*>(a.getValue()))));
    case uno::TypeClass_STRING: return OleVariant(FromOU(*static_cast<const OUString*>(a.getValue())));
    // A type value reads as its name.
    case uno::TypeClass_TYPE: return OleVariant(FromOU(static_cast<const uno::Type*>(a.getValue())->getTypeName()));
    // An enumeration reads as its integer value.
    case uno::TypeClass_ENUM: return OleVariant(int(*static_cast<const sal_Int32*>(a.getValue())));
    case uno::TypeClass_STRUCT:
    case uno::TypeClass_EXCEPTION: return OleVariant(std::make_shared<UnoStruct>(a));
    case uno::TypeClass_SEQUENCE: {
        // The sequence type is resolved through reflection (for example "[]string"), and each
        // element is read as an Any and converted in turn. An unknown type gives an empty array.
        Reference<reflection::XIdlClass> cls = Conn().reflection->forName(a.getValueTypeName());
        Reference<reflection::XIdlArray> arr = cls.is() ? cls->getArray() : Reference<reflection::XIdlArray>();
        std::vector<OleVariant> items;
        if (arr.is()) {
            const sal_Int32 n = arr->getLen(a);
            items.reserve(n);
            for (sal_Int32 i = 0; i < n; ++i)
                items.push_back(FromAny(arr->get(a, i)));
        }
        return OleVariant(std::move(items));
    }
    case uno::TypeClass_INTERFACE: {
        Reference<uno::XInterface> x;
        a >>= x;
        if (!x.is())
            return {};  // a typed null reads as unassigned
        // Each read makes a new wrapper; Prepare's cache lets wrappers of the same object share
        // one adapter.
        return OleVariant(std::make_shared<UnoObject>(x));
    }
    // A nested any is unwrapped.
    case uno::TypeClass_ANY: return FromAny(*static_cast<const Any*>(a.getValue()));
    default: break;
    }
    throw EOleError(QStringLiteral("Value of type %1 cannot be read").arg(FromOU(a.getValueTypeName())));
}

// An array whose elements are all structures of one type travels as a sequence
// of that type, texts as a sequence of texts; anything else as a sequence of values.
Any ArrayToAny(const std::vector<OleVariant>& items)
{
    Sequence<Any> values(static_cast<sal_Int32>(items.size()));
    Any* p = values.getArray();
    OUString common;
    // An empty array never counts as uniform, so it becomes an empty sequence of any.
    bool same = !items.empty();
    for (size_t i = 0; i < items.size(); ++i) {
        p[i] = ToAny(items[i]);
        const uno::TypeClass tc = p[i].getValueTypeClass();
        // The first element's type name sets the common type: ["a","b"] travels as []string, while
        // ["a", 1] travels as a sequence of any.
        if (tc != uno::TypeClass_STRUCT && tc != uno::TypeClass_STRING)
            same = false;
        else if (i == 0)
            common = p[i].getValueTypeName();
        else if (p[i].getValueTypeName() != common)
            same = false;
    }
    if (!same)
        return Any(values);
    // "[]" plus the element type names the sequence type for reflection, as in
    // "[]com.sun.star.beans.PropertyValue".
    Reference<reflection::XIdlClass> cls = Conn().reflection->forName(OUString("[]") + common);
    if (!cls.is())
        return Any(values);
    Any result;
    // createObject makes an empty sequence; it is then resized and filled element by element.
    cls->createObject(result);
    Reference<reflection::XIdlArray> arr = cls->getArray();
    arr->realloc(result, values.getLength());
    for (sal_Int32 i = 0; i < values.getLength(); ++i)
        arr->set(result, i, values[i]);
    return result;
}

Any ToAny(const OleVariant& v)
{
    switch (v.kind()) {
    case OleVariant::Kind::Empty: return {};
    case OleVariant::Kind::Bool: return Any(v.ToBool());
    // Int travels as a 32-bit long, Int64 as a hyper.
    case OleVariant::Kind::Int: return Any(sal_Int32(v.ToInt()));
    case OleVariant::Kind::Int64: return Any(sal_Int64(v.ToInt64()));
    case OleVariant::Kind::Double: return Any(v.ToDouble());
    case OleVariant::Kind::String: return Any(ToOU(v.ToString()));
    case OleVariant::Kind::Array: return ArrayToAny(v.ToArray());
    case OleVariant::Kind::Object: {
        auto obj = v.ToObject();
        // An office object passes its interface and a structure passes its value. Any other object
        // is ours and travels as a document-event listener.
        if (auto* u = dynamic_cast<UnoObject*>(obj.get()))
            return Any(u->object());
        if (auto* s = dynamic_cast<UnoStruct*>(obj.get()))
            return s->value();
        return Any(ListenerOf(obj));
    }
    }
    return {};
}

// ---- the service manager object of the program identifier

class ServiceManagerObject final : public IOleObject, public UnoHeld {
public:
    // m_inner forwards every member except CreateInstance and Bridge_GetStruct to the factory
    // through an Invocation adapter.
    explicit ServiceManagerObject(Reference<lang::XMultiComponentFactory> f, Reference<uno::XComponentContext> ctx)
        : m_factory(std::move(f)), m_ctx(std::move(ctx)), m_inner(std::make_shared<UnoObject>(m_factory))
    {
    }
    void Drop() override
    {
        m_factory.clear();
        m_ctx.clear();
    }
    OleVariant Get(const QString& name) override { return m_inner->Get(name); }
    void Set(const QString& name, const OleVariant& v) override { m_inner->Set(name, v); }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        // One argument, the service name; the service is created in the office's remote context.
        if (name.compare(QStringLiteral("CreateInstance"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
            if (!m_factory.is())
                throw EOleError(QStringLiteral("The office connection was closed"));
            try {
                Reference<uno::XInterface> x = m_factory->createInstanceWithContext(ToOU(args[0].ToString()), m_ctx);
                // A null result means the office does not offer that service.
                if (!x.is())
                    throw EOleError(QStringLiteral("Service %1 is not available").arg(args[0].ToString()));
                return OleVariant(std::make_shared<UnoObject>(x));
            } catch (const uno::Exception& e) {
                Raise(QStringLiteral("CreateInstance"), e);
            }
            return {};
        }
        // Makes a default-initialized structure from its type name, for example
        // "com.sun.star.beans.PropertyValue".
        if (name.compare(QStringLiteral("Bridge_GetStruct"), Qt::CaseInsensitive) == 0 && args.size() == 1) {
            Reference<reflection::XIdlClass> cls = Conn().reflection->forName(ToOU(args[0].ToString()));
            if (!cls.is())
                throw EOleError(QStringLiteral("Unknown structure type %1").arg(args[0].ToString()));
            Any value;
            cls->createObject(value);
            return OleVariant(std::make_shared<UnoStruct>(value));
        }
        return m_inner->Call(name, args);
    }

private:
    Reference<lang::XMultiComponentFactory> m_factory;
    Reference<uno::XComponentContext> m_ctx;
    std::shared_ptr<UnoObject> m_inner;
};

// ---- the backend

class Backend final : public IUnoBackend {
public:
    OleVariant ServiceManager(const OfficeOptions& options) override
    {
        EnsureLocal();
        Connection& c = Conn();
        // A cached remote is tested with one round trip; a dead one is dropped before
        // reconnecting.
        if (c.remote.is() && !Alive())
            DropRemote();
        if (!c.remote.is())
            Connect(options);
        // Each call wraps the shared remote factory and context in a new object.
        return OleVariant(std::make_shared<ServiceManagerObject>(c.remoteFactory, c.remote));
    }

    void Shutdown(bool terminateOffice) override
    {
        Connection& c = Conn();
        // The office is asked to terminate only while a remote context is still held.
        if (terminateOffice && c.remote.is()) {
            try {
                Reference<frame::XDesktop> desktop(
                    c.remoteFactory->createInstanceWithContext(OUString("com.sun.star.frame.Desktop"), c.remote),
                    UNO_QUERY);
                if (desktop.is())
                    desktop->terminate();
            } catch (const uno::Exception&) {
                // the office may go away while answering
            }
        }
        // The remote side is dropped before the process is stopped or detached.
        DropRemote();
        if (terminateOffice)
            c.process.Stop();
        else
            c.process.Detach();
        // Any wrapper still registered is dropped before the local services are cleared and the
        // local context is disposed.
        std::set<UnoHeld*> live;
        {
            std::lock_guard lock(c.mutex);
            // The set is copied under the mutex, and Drop is called on the copy without the mutex
            // held.
            live = c.live;
        }
        for (UnoHeld* h : live)
            h->Drop();
        c.converter.clear();
        c.invocation.clear();
        c.reflection.clear();
        if (c.local.is()) {
            // The field is cleared before dispose, and the next EnsureLocal bootstraps again.
            Reference<lang::XComponent> comp(c.local, UNO_QUERY);
            c.local.clear();
            if (comp.is())
                comp->dispose();
        }
    }

private:
    bool Alive()
    {
        try {
            // One cheap call across the bridge; it raises if the bridge or the office has gone.
            Conn().remote->getServiceManager();
            return true;
        } catch (const uno::Exception&) {
            return false;
        }
    }

    void DropRemote()
    {
        Connection& c = Conn();
        std::set<UnoHeld*> live;
        {
            std::lock_guard lock(c.mutex);
            live = c.live;
        }
        for (UnoHeld* h : live)
            h->Drop();
        std::list<Connection::Adapter> adapters;
        {
            std::lock_guard lock(c.mutex);
            // The listeners belong to the connection being dropped.
            c.listeners.clear();
            // The adapters are swapped out under the lock and released after it.
            adapters.swap(c.adapters);
        }
        adapters.clear();
        c.remoteFactory.clear();
        c.remote.clear();
        if (c.bridge.is()) {
            Reference<lang::XComponent> comp(c.bridge, UNO_QUERY);
            // The bridge field is cleared before dispose; errors from dispose are ignored.
            c.bridge.clear();
            try {
                if (comp.is())
                    comp->dispose();
            } catch (const uno::Exception&) {
            }
        }
    }

    bool TryConnect(const QString& pipe)
    {
        Connection& c = Conn();
        try {
            // Connects to "pipe,name=<pipe>" and builds a urp bridge over it. Any failure, such as
            // no listener on the pipe, undoes partial state and returns false.
            auto connector = connection::Connector::create(c.local);
            auto conn = connector->connect(OUString("pipe,name=") + ToOU(pipe));
            auto factory = bridge::BridgeFactory::create(c.local);
            c.bridge = factory->createBridge(OUString(), OUString("urp"), conn, nullptr);
            Reference<uno::XComponentContext> remote(c.bridge->getInstance(OUString("StarOffice.ComponentContext")),
                                                     UNO_QUERY_THROW);
            c.remoteFactory = remote->getServiceManager();
            c.remote = remote;
            // Counts as a success only when the remote context has a service manager.
            return c.remoteFactory.is();
        } catch (const uno::Exception&) {
            DropRemote();
            return false;
        }
    }

    // Connects only through a socket of this user: where another user's socket holds
    // the name, a free name of our own is used; a file of ours that is not a socket is
    // refused, and no office is started then, since it could not make its pipe either. An office started here that does
    // not answer in time is ended.
    void Connect(const OfficeOptions& options)
    {
        Connection& c = Conn();
        QString pipe = PipeNameFor(options);
        // A non-empty result is the error message for a pipe file this process may not use.
        if (const QString refused = RefusePipeSocket(pipe); !refused.isEmpty()) {
            // Another user's socket left in the sticky /tmp cannot be removed: a name of
            // our own beside it is used instead (the same one for the whole run).
            if (!PipeTakenByAnotherUser(pipe))
                throw EOleError(refused);
            // A substitute already chosen for this name is reused while it is still acceptable.
            const auto known = c.pipeInstead.find(pipe);
            QString instead = known != c.pipeInstead.end() ? known->second : QString();
            if (instead.isEmpty() || !RefusePipeSocket(instead).isEmpty())
                instead = FreePipeNameBeside(pipe);
            if (instead.isEmpty())
                throw EOleError(refused);
            c.pipeInstead[pipe] = instead;
            pipe = instead;
        }
        if (TryConnect(pipe))
            return;
        QString error;
        if (!c.process.Start(options, pipe, &error))
            throw EOleError(error);
        // Polls every 100 ms: 60000 ms gives 600 tries, and there is always at least one.
        const int steps = std::max(1, options.startTimeoutMs / 100);
        // About 5 s of further polling after the started office exits cleanly.
        int afterExit = 50;  // a second office may hand the pipe to a running one and exit
        for (int i = 0; i < steps; ++i) {
            // Re-checked on every poll, so an unacceptable socket that appears meanwhile stops the
            // wait.
            if (const QString refused = RefusePipeSocket(pipe); !refused.isEmpty()) {
                c.process.Stop(0);
                throw EOleError(refused);
            }
            if (TryConnect(pipe))
                return;
            if (!c.process.Running()) {
                // A nonzero exit ends the wait at once; a zero exit uses up the afterExit polls.
                if (c.process.ExitCode() != 0 || --afterExit <= 0)
                    break;
            }
            c.process.Sleep(100);
        }
        c.process.Stop(0);
        throw EOleError(QStringLiteral("The office did not answer on its pipe %1").arg(pipe));
    }
};

}  // namespace
}  // namespace kolba::ole

// Looked up by name when the module is loaded; the backend is created on the first call and never
// deleted.
extern "C" kolba::ole::IUnoBackend* kolba_uno_backend()
{
    static kolba::ole::IUnoBackend* backend = new kolba::ole::Backend;  // lives as long as the process
    return backend;
}
