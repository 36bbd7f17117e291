#pragma once

// Adds every start-up row of the renderer's libraries and constructs them.
void RunRendererStartup();
