// The process-wide DirectInput mouse.
#pragma once

#include <dinput.h>

#include "ComHolder.h"

struct CDirectInputMouse {
  ComHolder<IDirectInput8A> m_pDirectInput;
  ComHolder<IDirectInputDevice8A> m_pDevice;  // released before m_pDirectInput
  // Accumulated x, y and wheel movement.
  LONG m_Sums[3] = {0, 0, 0};
  ~CDirectInputMouse();
  // Adds the movement since the last read to the sums (nothing when the
  // device cannot be read) and gives them.
  const LONG* Poll();
};

// Created at the first call; its device may be null.
CDirectInputMouse* GetDirectInputMouse();

// Adds the two mouse pointers' start-up row.
void AddDirectInputMouseRows();
