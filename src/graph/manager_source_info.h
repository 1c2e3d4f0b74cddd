#pragma once

#include <krs/base.h>

namespace krs {

// What the manager calls of a "TNSINF  " object: only Attach, slot 47. The
// slots before it are the object's own business, so they are left unnamed.
class SourceInfoAttach : public CTarnBase {
public:
    virtual void slot5() = 0;
    virtual void slot6() = 0;
    virtual void slot7() = 0;
    virtual void slot8() = 0;
    virtual void slot9() = 0;
    virtual void slot10() = 0;
    virtual void slot11() = 0;
    virtual void slot12() = 0;
    virtual void slot13() = 0;
    virtual void slot14() = 0;
    virtual void slot15() = 0;
    virtual void slot16() = 0;
    virtual void slot17() = 0;
    virtual void slot18() = 0;
    virtual void slot19() = 0;
    virtual void slot20() = 0;
    virtual void slot21() = 0;
    virtual void slot22() = 0;
    virtual void slot23() = 0;
    virtual void slot24() = 0;
    virtual void slot25() = 0;
    virtual void slot26() = 0;
    virtual void slot27() = 0;
    virtual void slot28() = 0;
    virtual void slot29() = 0;
    virtual void slot30() = 0;
    virtual void slot31() = 0;
    virtual void slot32() = 0;
    virtual void slot33() = 0;
    virtual void slot34() = 0;
    virtual void slot35() = 0;
    virtual void slot36() = 0;
    virtual void slot37() = 0;
    virtual void slot38() = 0;
    virtual void slot39() = 0;
    virtual void slot40() = 0;
    virtual void slot41() = 0;
    virtual void slot42() = 0;
    virtual void slot43() = 0;
    virtual void slot44() = 0;
    virtual void slot45() = 0;
    virtual void slot46() = 0;
    // Holds the reader (one reference) and its attribute interface.
    virtual void Attach(CTarnBase* reader) = 0;  // 47
};

// Attaches the reader through that slot. The object is whatever class is
// registered under "TNSINF  ", so only the slot layout is shared with it, as
// with any plug-in's interface; the dynamic-type check of the sanitizer does
// not apply to such a call.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("vptr")))
#endif
inline void attachSourceReader(void* info, CTarnBase* reader)
{
    static_cast<SourceInfoAttach*>(static_cast<CTarnBase*>(info))->Attach(reader);
}

}  // namespace krs
