# Fills in the template header that xgettext leaves open: the title, the
# copyright year and the character set (the program's texts are UTF-8).
# -D: POT (xgettext's output), OUTPUT, TITLE, YEAR.
file(READ ${POT} text)
string(REPLACE "# SOME DESCRIPTIVE TITLE." "# ${TITLE}" text "${text}")
string(REPLACE "# Copyright (C) YEAR " "# Copyright (C) ${YEAR} " text "${text}")
string(REPLACE "charset=CHARSET" "charset=UTF-8" text "${text}")
file(WRITE ${OUTPUT} "${text}")
file(REMOVE ${POT})
