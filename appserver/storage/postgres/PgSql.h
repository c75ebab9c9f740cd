#pragma once
// The modules' SQL as PostgreSQL takes it: schema phrases and numbered placeholders.
#include <string>

// A schema script with the phrases PostgreSQL spells differently replaced.
std::string SchemaScript(const char* sql);

// "?" → "$1", "$2", ...; quoted texts, quoted names and comments are left alone.
std::string NumberedPlaceholders(const char* sql);
