#pragma once

// The task file of an update run as the end-to-end tests serve it: the update list, the
// downloads and the update page, without a title page, fetching the catalogue "updates.xml".
namespace updatetask {

inline const char* const threePages = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<setup>\n"
                                      "  <fetch type=\"updates_list\">updates.xml</fetch>\n"
                                      "  <page template=\"update_list\"><title>Choose "
                                      "updates</title><next>1</next><cancel>1</cancel></page>\n"
                                      "  <page template=\"downloads\"><title>Downloading</title></page>\n"
                                      "  <page template=\"update\"><title>Applying</title></page>\n"
                                      "</setup>\n";

}
