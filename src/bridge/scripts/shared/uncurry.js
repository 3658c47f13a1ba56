// uncurry(method)(self, ...args): self.method(...args) through the call taken now.
const uncurry = Function.prototype.bind.bind(Function.prototype.call)
