#include "exchange/exchange_state.h"

void ResetAssembly(ExchangeState& state)
{
    state.RxExpectedLen = 0;
    state.RxPos = 0;
    state.RxFrameDone = false;
}
