// The process-wide DirectInput mouse.
#pragma once

#include <dinput.h>

struct CDirectInputMouse {
  IDirectInput8A* m_pDirectInput = nullptr;
  IDirectInputDevice8A* m_pDevice = nullptr;
  ~CDirectInputMouse();
};

// Created at the first call; its device may be null.
CDirectInputMouse* GetDirectInputMouse();

// Adds the two mouse pointers' start-up row.
void AddDirectInputMouseRows();
