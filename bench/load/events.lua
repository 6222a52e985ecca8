-- wrk: posts the page's click event on button1 to /korvo/post, taking the live pages whose
-- handles KV_HANDLES lists (separated by commas) in turn. The message is escaped as a whole
-- with the rules of the browser's escape(), as the page's kvevent method sends it.
local requests = {}
local turn = 0

local function escape(text)
    return (text:gsub("[^%w@%*_%+%-%./]", function(c)
        return string.format("%%%02X", c:byte())
    end))
end

function init(args)
    local headers = { ["Content-Type"] = "application/x-www-form-urlencoded" }
    for handle in string.gmatch(os.getenv("KV_HANDLES"), "%d+") do
        local message = '{"m":"event","i":' .. handle .. ',"c":"button1","v":"x","e":"onclick"}'
        requests[#requests + 1] = wrk.format("POST", "/korvo/post", headers, escape(message))
    end
end

function request()
    turn = turn % #requests + 1
    return requests[turn]
end
