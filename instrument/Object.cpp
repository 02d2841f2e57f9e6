#include "instrument/Object.h"

#include "instrument/libqorvan.h"

namespace LibQorvan {

Object::~Object()
{
    // Closing cannot be undone or retried: its status is not judged.
    ObjClose(handle_);
}

} // namespace LibQorvan
