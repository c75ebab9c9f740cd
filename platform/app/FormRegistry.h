#pragma once
// The forms alive, in the order they were made.
#include <vector>

class TForm;

std::vector<TForm*>& Forms();
