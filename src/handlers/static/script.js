// Velkaro dashboard: asks /api/stats on the page's refresh cycle (refresh.js) and writes the snapshot
// into the page.
'use strict';

const MAX_HISTORY = 15;

const historyData = {
    cpu: [],
    memory: [],
    disk: []
};

async function updateStats() {
    document.getElementById('lastUpdate').textContent = new Date().toLocaleTimeString();
    try {
        const response = await fetch('/api/stats');
        if (!response.ok) {
            throw new Error('网络响应不正常');
        }
        const data = await response.json();

        updateProgressBar('cpu', data.cpuPercent);
        updateProgressBar('memory', data.memoryPercent);
        updateProgressBar('disk', data.diskPercent);

        updateMemoryInfo(data);
        updateCpuInfo(data);
        updateDiskInfo(data);

        updateHistoryData(data);
        updateCharts();

        document.getElementById('platform').textContent = data.platform;
        document.getElementById('uptime').textContent = formatUptime(data.uptime);
        document.getElementById('processCount').textContent = data.processCount.toLocaleString();
        document.getElementById('threadCount').textContent = data.threadCount.toLocaleString();

        if (data.networkStats) {
            document.getElementById('bytesSent').textContent = formatBytes(data.networkStats.bytesSent);
            document.getElementById('bytesRecv').textContent = formatBytes(data.networkStats.bytesRecv);
            document.getElementById('packetsSent').textContent = data.networkStats.packetsSent.toLocaleString();
            document.getElementById('packetsRecv').textContent = data.networkStats.packetsRecv.toLocaleString();
            document.getElementById('connections').textContent = data.networkStats.connections.toLocaleString();
        }

        updateDiskPartitions(data.diskPartitions);
    } catch (error) {
        console.error('Error:', error);
        document.getElementById('lastUpdate').textContent = '更新失败';
    }
}

function updateProgressBar(prefix, percent) {
    const percentElement = document.getElementById(prefix + 'Percent');
    const barElement = document.getElementById(prefix + 'Bar');
    if (!percentElement || !barElement) {
        return;
    }
    percentElement.textContent = percent.toFixed(1) + '%';

    const width = Math.min(percent, 100);
    barElement.style.width = width + '%';
    barElement.textContent = width.toFixed(1) + '%';

    barElement.style.background = barGradient('usage', percent);
}

function updateMemoryInfo(data) {
    if (data.memoryTotal) {
        document.getElementById('memoryTotal').textContent = formatBytes(data.memoryTotal);
    }
    if (data.memoryUsed) {
        document.getElementById('memoryUsed').textContent = formatBytes(data.memoryUsed);
    }
}

function updateCpuInfo(data) {
    if (data.cpuCores) {
        document.getElementById('cpuCores').textContent = data.cpuCores + ' 核心';
    }
    if (data.cpuFrequency) {
        document.getElementById('cpuFrequency').textContent = formatFrequency(data.cpuFrequency);
    }
}

function updateDiskInfo(data) {
    if (data.diskTotal) {
        document.getElementById('diskTotal').textContent = formatBytes(data.diskTotal);
    }
    if (data.diskUsed) {
        document.getElementById('diskUsed').textContent = formatBytes(data.diskUsed);
    }
}

function updateHistoryData(data) {
    historyData.cpu.push(data.cpuPercent);
    historyData.memory.push(data.memoryPercent);
    historyData.disk.push(data.diskPercent);
    if (historyData.cpu.length > MAX_HISTORY) {
        historyData.cpu.shift();
        historyData.memory.shift();
        historyData.disk.shift();
    }
}

function updateCharts() {
    updateChart('cpuChart', historyData.cpu);
    updateChart('memoryChart', historyData.memory);
    updateChart('diskChart', historyData.disk);
}

function updateChart(chartId, series) {
    const chart = document.getElementById(chartId);
    if (!chart) {
        return;
    }
    if (series.length === 0) {
        const placeholder = document.createElement('div');
        placeholder.style.cssText =
            'display: flex; align-items: center; justify-content: center; height: 100%; ' +
            'width: 100%; color: #7f8c8d; font-size: 0.8em;';
        placeholder.textContent = '等待数据...';
        chart.replaceChildren(placeholder);
        return;
    }
    const scale = Math.max(...series, 100);
    const bars = series.map(value => {
        const bar = document.createElement('div');
        bar.className = 'chart-bar';
        bar.style.height = Math.max((value / scale) * 100, 5) + '%';
        return bar;
    });
    chart.replaceChildren(...bars);
}

function updateDiskPartitions(partitions) {
    const grid = document.getElementById('diskPartitions');
    if (!partitions || partitions.length === 0) {
        const card = document.createElement('div');
        card.className = 'partition-card';
        card.textContent = '暂无分区信息';
        grid.replaceChildren(card);
        return;
    }
    const shown = window.innerWidth < 768 ? 2 : partitions.length;
    grid.replaceChildren(...partitions.slice(0, shown).map(partitionCard));
}

// Mount points and devices are data, never markup: every text goes in as a text node.
function partitionCard(partition) {
    const card = document.createElement('div');
    card.className = 'partition-card';

    const title = document.createElement('strong');
    title.textContent = '📁 ' + partition.mountpoint;
    const device = document.createElement('small');
    device.style.color = '#7f8c8d';
    device.textContent = partition.device;
    const total = document.createElement('strong');
    total.textContent = formatBytes(partition.total);
    const percent = document.createElement('strong');
    percent.style.color = signalOf('partition', partition.usedPercent).text;
    percent.textContent = partition.usedPercent.toFixed(1) + '%';

    const lines = [
        [title],
        [device],
        ['总空间: ', total],
        ['已使用: ' + formatBytes(partition.used)],
        ['可用空间: ' + formatBytes(partition.free)],
        ['使用率: ', percent]
    ];
    lines.forEach((parts, index) => {
        if (index > 0) {
            card.appendChild(document.createElement('br'));
        }
        card.append(...parts);
    });
    return card;
}

function formatUptime(seconds) {
    const days = Math.floor(seconds / 86400);
    const hours = Math.floor((seconds % 86400) / 3600);
    const minutes = Math.floor((seconds % 3600) / 60);
    if (days > 0) {
        return days + '天 ' + hours + '时 ' + minutes + '分';
    }
    if (hours > 0) {
        return hours + '时 ' + minutes + '分';
    }
    return minutes + '分钟';
}

function formatFrequency(mhz) {
    if (mhz >= 1000) {
        return (mhz / 1000).toFixed(1) + ' GHz';
    }
    return Math.round(mhz) + ' MHz';
}

registerRefresh('Stats', updateStats);
window.addEventListener('resize', updateCharts);
