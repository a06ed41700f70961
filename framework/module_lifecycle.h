#pragma once
// The library's process-wide state is made by static initialisers while the dynamic loader loads
// the library, and destroyed by exit handlers when it is unloaded or the process ends; there is no
// initialisation or termination call.
//
// Start-up order: the registration of ModuleShutdown as an exit handler (priority 101), the message
// catalog (priority 32767, fileobj/message_catalog_loader.cpp), then the static objects of default
// priority, which may read catalog texts while they are constructed. Exit handlers run in the
// reverse order of their registration: the objects made at first use, the static objects, the
// catalog's block, and last ModuleShutdown.

// The module's own exit handler. When the collector is attached: the trace threshold goes to
// TraceLevelShutdown, so nothing is traced from here on; the singletons that are left are
// destroyed; the collector is cleaned up and detached. Then, in every case, every meta class is
// deleted, after which no object of the library may be used. Registered at load; declared here
// only so that tests can link the registration into their programs.
void ModuleShutdown();
