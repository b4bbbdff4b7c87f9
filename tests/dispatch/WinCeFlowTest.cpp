#include "FlowFixture.h"
