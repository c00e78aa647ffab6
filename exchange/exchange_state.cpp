#include "exchange/exchange_state.h"

void resetAssembly(ExchangeState& state)
{
    state.rxExpectedLen = 0;
    state.rxPos = 0;
    state.rxFrameDone = false;
}
