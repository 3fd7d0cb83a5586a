/*
 * Starts the player; RunPlayer's result becomes the process's exit status.
 */
#include "player/main_app.h"

int main(int argc, char** argv) { return RunPlayer(argc, argv); }
