// Dashboard behaviour arrives with the live snapshot; until then the page shows its placeholders.
'use strict';
