#include "magnacsp_fixture.h"
