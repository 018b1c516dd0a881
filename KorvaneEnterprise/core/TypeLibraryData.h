#pragma once
#include "com/Dispatcher.h"
#include "com/TypeLibrary.h"

namespace korvane {

// The type library that the library carries.
const platform::com::TypeLibraryDescription& KorvaneTypeLibrary();

// Late binding of IKorvaneEnterprise: the type library's methods bound to the interface's
// member functions.
const platform::com::Dispatcher& KorvaneDispatcher();

} // namespace korvane
