#pragma once

namespace zelt {

// The window that owns a dialog or message box, as an opaque handle of the
// user-interface port: each front end stores its own window object behind it
// (and only that front end looks inside). Null means no owner.
class COwnerWindow;
using OwnerWindow = COwnerWindow*;

} // namespace zelt
