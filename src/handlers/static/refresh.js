// Velkaro dashboard: the page's one refresh cycle. Each section registers its refresh here; one
// timer starts every registered refresh each 3 s (the first 100 ms after the page's scripts start),
// each as its own promise, so a section that is slow, hangs or fails delays no other section.
'use strict';

const REFRESH_PERIOD = 3000;
const REFRESH_OPENING = 100;

const refreshCycle = {
    sections: [],  // { name, refresh, started }, in the order they registered
    opened: false  // the opening round has run: a section registered later starts at once
};

// Starts one section's refresh apart from the others: a throw or a rejection is logged and stays
// inside that section, whose next turn comes with the next tick as before.
function startRefresh(section) {
    section.started = true;
    return Promise.resolve().then(section.refresh).catch(error => console.error(section.name + ':', error));
}

// One tick: every section's refresh started, none awaited by another.
function refreshAll() {
    return Promise.all(refreshCycle.sections.map(startRefresh));
}

// Registers `refresh` (a function, usually async) under `name`, for the logs. With `now`, its first
// run is at once, in place of the opening round's. Gives back a handle whose stop() takes the
// section out of the cycle.
function registerRefresh(name, refresh, { now = false } = {}) {
    const section = { name, refresh, started: false };
    refreshCycle.sections.push(section);
    if (now || refreshCycle.opened) {
        startRefresh(section);
    }
    return {
        stop() {
            refreshCycle.sections = refreshCycle.sections.filter(one => one !== section);
        }
    };
}

setTimeout(() => {
    refreshCycle.opened = true;
    refreshCycle.sections.filter(section => !section.started).forEach(startRefresh);
}, REFRESH_OPENING);
setInterval(refreshAll, REFRESH_PERIOD);
