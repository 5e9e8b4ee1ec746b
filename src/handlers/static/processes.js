// Velkaro process table: asks /api/processes on the page's refresh cycle, with the cards, and shows the top 15
// by the chosen column. A filter is the server's: it sends the top 15 of the processes whose name,
// user, command or pid holds the text, and how many do. Nothing here touches the cards above.
'use strict';

const PROCESS_ROWS = 15;
const PROCESS_COLUMNS = 7;

const processView = {
    sort: 'cpu',
    filter: ''
};

async function updateProcesses() {
    const summary = document.getElementById('processSummary');
    const filter = processView.filter.trim();
    // The box holds at most 64 UTF-16 units, within the server's 256 bytes once encoded.
    const query = `sort=${processView.sort}&limit=${PROCESS_ROWS}` + (filter ? '&filter=' + encodeURIComponent(filter) : '');
    try {
        const response = await fetch('/api/processes?' + query);
        if (!response.ok) {
            throw new Error('网络响应不正常');
        }
        const data = await response.json();
        showProcessRows(data.processes.slice(0, PROCESS_ROWS), filter);
        summary.textContent = processSummaryText(data, filter ? data.matchCount : null);
    } catch (error) {
        console.error('Error:', error);
        summary.textContent = '进程信息更新失败';
    }
}

function processSummaryText(data, matching) {
    const parts = [];
    if (data.cpuPercent !== null) {
        parts.push('CPU 总计 ' + data.cpuPercent.toFixed(1) + '%');
    }
    if (data.unaccountedCpuPercent !== null) {
        parts.push('未归属 ' + data.unaccountedCpuPercent.toFixed(1) + '%');
    }
    parts.push('共 ' + data.processCount.toLocaleString() + ' 个进程');
    if (matching !== null && matching !== undefined) {
        parts.push('匹配 ' + matching.toLocaleString() + ' 个');
    }
    return parts.join(' • ');
}

function showProcessRows(processes, filter) {
    const body = document.getElementById('processRows');
    if (processes.length === 0) {
        const cell = document.createElement('td');
        cell.colSpan = PROCESS_COLUMNS;
        cell.className = 'process-empty';
        cell.textContent = filter ? '没有匹配的进程' : '暂无进程信息';
        const row = document.createElement('tr');
        row.appendChild(cell);
        body.replaceChildren(row);
        return;
    }
    body.replaceChildren(...processes.map(processRow));
}

// Names, users and command lines are data, never markup: every text goes in as a text node.
function processRow(process) {
    const row = document.createElement('tr');
    const name = document.createElement('td');
    name.className = 'process-name';
    name.textContent = process.name || '-';
    if (process.command) {
        // A long command line comes cut, and says so.
        name.title = process.command + (process.commandCut ? '…' : '');
    }
    const io = process.readBytesPerSecond === null && process.writeBytesPerSecond === null ? null
        : (process.readBytesPerSecond || 0) + (process.writeBytesPerSecond || 0);
    const cells = [
        name,
        processCell(String(process.pid), 'col-pid'),
        processCell(process.user ?? '-', 'col-user'),
        processCell(process.cpuPercent === null ? '-' : process.cpuPercent.toFixed(1) + '%', 'col-cpu'),
        processCell(formatBytes(process.memoryBytes), 'col-memory'),
        processCell(formatRate(io), 'col-io'),
        processCell(process.threads === null ? '-' : String(process.threads), 'col-threads')
    ];
    if (process.cpuPercent !== null) {
        cells[3].style.color = signalOf('processCpu', process.cpuPercent).text;
    }
    row.append(...cells);
    return row;
}

function processCell(text, className) {
    const cell = document.createElement('td');
    cell.className = className;
    cell.textContent = text;
    return cell;
}

function chooseProcessSort(sort) {
    processView.sort = sort;
    document.querySelectorAll('#processTable th[data-sort]').forEach(header => {
        header.classList.toggle('sorted', header.dataset.sort === sort);
        header.setAttribute('aria-sort', header.dataset.sort === sort
            ? (sort === 'name' || sort === 'pid' ? 'ascending' : 'descending') : 'none');
    });
}

function startProcessTable() {
    document.querySelectorAll('#processTable th[data-sort]').forEach(header => {
        header.addEventListener('click', () => {
            chooseProcessSort(header.dataset.sort);
            updateProcesses();
        });
    });
    document.getElementById('processFilter').addEventListener('input', event => {
        processView.filter = event.target.value;
        updateProcesses();
    });
    chooseProcessSort(processView.sort);
    registerRefresh('Processes', updateProcesses);
}

startProcessTable();
