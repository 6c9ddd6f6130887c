#include "menu/icon.hpp"
