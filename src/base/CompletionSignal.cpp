#include "base/CompletionSignal.h"
