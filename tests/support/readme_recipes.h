// The sysop's set-up recipes as the documentation gives them: every command
// block marked `<!-- recipe: NAME -->` (or `<!-- recipe: NAME PART -->`) in
// README.md and in the guide's pages, docs/*.md, so a test runs exactly what
// a sysop would paste, wherever the text about it lives.
#pragma once

#include <map>
#include <string>
#include <vector>

// The marked blocks by their mark's words ("door32", "door32 bbs"): each
// block's lines without their four-blank indent, blank lines within a block
// kept, the blocks under one mark joined in reading order (README.md first,
// then docs/*.md by name). Marks on consecutive lines share the block that
// follows them.
std::map<std::string, std::string> ReadRecipes();

// The same, from one document's text.
std::map<std::string, std::string> RecipesIn(const std::string& document);

// The guide's pages, the file names of docs/*.md in order ("README.md",
// "building.md", ...): what an install carries beside the README.
std::vector<std::string> GuidePageNames();
