#include "WinsimFixture.h"
