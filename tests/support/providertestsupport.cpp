// Compiled once so the fake UI's meta-object is generated here for every test that links it.
#include "providertestsupport.h"
